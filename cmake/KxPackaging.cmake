# Installation rules and the Windows installer. Run once every directory has
# been added (a deferred call of the top-level CMakeLists.txt), so that the
# simulator is installed when its target exists, whichever directory adds it.
include(GNUInstallDirs)

function(kx_packaging)
  set(programs kxtool)
  if(TARGET kxconfig)
    list(APPEND programs kxconfig)
  endif()
  if(TARGET kxsim)
    list(APPEND programs kxsim)
  endif()
  install(TARGETS kexpt432 ${programs})
  if(TARGET kexpt432_ulong)
    install(TARGETS kexpt432_ulong)
  endif()

  if(NOT WIN32)
    # The registration template, filled with the installed paths: copy it to
    # ~/.passthru/ or run `kxtool register`, which writes the same file.
    set(template ${CMAKE_SOURCE_DIR}/tools/kxtool/kestrix.json.in)
    install(CODE "
      set(KX_FUNCTION_LIB \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:kexpt432>\")
      set(KX_CONFIG_APP \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:kxtool>\")
      set(out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/kexpt432/kestrix.json\")
      message(STATUS \"Installing: \${out}\")
      configure_file(\"${template}\" \"\${out}\" @ONLY)
    ")
  endif()

  if(WIN32)
    find_program(KX_MAKENSIS makensis)
    if(KX_MAKENSIS)
      set(script ${CMAKE_SOURCE_DIR}/tools/installer/kexpt432.nsi)
      set(setup ${CMAKE_BINARY_DIR}/kexpt432-setup.exe)
      set(defines -V2 -DVERSION=${PROJECT_VERSION} -DOUTFILE=${setup}
          -DDLL=$<TARGET_FILE:kexpt432> -DKXTOOL=$<TARGET_FILE:kxtool> -DKXCONFIG=$<TARGET_FILE:kxconfig>)
      set(depends ${script} kexpt432 kxtool kxconfig)
      if(TARGET kxsim)
        list(APPEND defines -DKXSIM=$<TARGET_FILE:kxsim>)
        list(APPEND depends kxsim)
      endif()
      add_custom_command(OUTPUT ${setup}
        COMMAND ${KX_MAKENSIS} ${defines} ${script}
        DEPENDS ${depends}
        COMMENT "Building kexpt432-setup.exe"
        VERBATIM)
      add_custom_target(installer ALL DEPENDS ${setup})
    endif()
  endif()
endfunction()
