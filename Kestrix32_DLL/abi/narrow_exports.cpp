// The 32-bit exports of api/exports.cpp, built for libkexpt432_ulong.so under
// their inner names, so that the `unsigned long` layer can call them.
#include "abi/narrow_names.h"

#include "api/exports.cpp"
