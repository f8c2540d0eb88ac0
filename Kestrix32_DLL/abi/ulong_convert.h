// Conversions between the `unsigned long` structures of ulong_types.h and
// the 32-bit ones of j2534.h, for the export layer of libkexpt432_ulong.so.
// A value coming in that does not fit 32 bits is refused (a j2534Error with
// the status given for it), never cut; values going out are widened.
#pragma once

#include <cstdint>
#include <memory>

#include "abi/ulong_types.h"
#include "j2534.h"

namespace kx::ulong {

// `value`, or the refusal "<name> (0x...) does not fit in 32 bits" with `status`.
std::uint32_t Fit(unsigned long value, const wchar_t* name, std::int32_t status);

// A 32-bit word standing in for the caller's `unsigned long` behind a
// pointer, for the call below. Store() hands the word back: always after a
// successful call, otherwise when the caller's value fitted (so the word is
// exact) or the call below changed the word.
class cWord {
public:
    // An output: what the caller left there is not looked at.
    explicit cWord(unsigned long* wide);
    // An input and output: the caller's value must fit.
    cWord(unsigned long* wide, const wchar_t* name, std::int32_t status);
    std::uint32_t* Get() { return m_wide ? &m_value : nullptr; }
    void Store(std::int32_t status);

private:
    unsigned long* m_wide;
    std::uint32_t m_value, m_initial;
    bool m_fits;
};

// One message in, checked field by field ("pMsg[2].DataSize ..."); the data
// bytes are copied as far as DataSize says, at most a full message.
void MsgIn(const PASSTHRU_MSG& wide, ::PASSTHRU_MSG& narrow, const wchar_t* name, std::uint32_t index);
// One message out.
void MsgOut(const ::PASSTHRU_MSG& narrow, PASSTHRU_MSG& wide);

// A single optional message: null stays null.
class cMsg {
public:
    // `in`: the caller's message is read (a transmit message, a filter);
    // otherwise it is only written (Store).
    cMsg(PASSTHRU_MSG* wide, const wchar_t* name, bool in);
    ::PASSTHRU_MSG* Get() { return m_wide ? &m_narrow : nullptr; }
    void Store() {
        if (m_wide) MsgOut(m_narrow, *m_wide);
    }

private:
    PASSTHRU_MSG* m_wide;
    ::PASSTHRU_MSG m_narrow;
};

// An array of messages for ReadMsgs and WriteMsgs: `count` of them when the
// count is one the library accepts, otherwise a single one (the call below
// refuses the count before it looks at the messages).
class cMsgArray {
public:
    cMsgArray(PASSTHRU_MSG* wide, std::uint32_t count, bool in);
    ::PASSTHRU_MSG* Get() { return m_wide ? m_narrow.get() : nullptr; }
    // The first `count` messages back to the caller.
    void Store(std::uint32_t count);

private:
    PASSTHRU_MSG* m_wide;
    std::uint32_t m_size;
    std::unique_ptr<::PASSTHRU_MSG[]> m_narrow;
};

}  // namespace kx::ulong
