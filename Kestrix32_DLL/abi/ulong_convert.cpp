#include "abi/ulong_convert.h"

#include <algorithm>
#include <cstring>

#include "errors.h"
#include "wformat.h"

namespace kx::ulong {

namespace {

constexpr unsigned long kMax32 = 0xFFFFFFFFul;
// The most messages one ReadMsgs or WriteMsgs carries.
constexpr std::uint32_t kMaxNumMsgs = 10000;

}  // namespace

std::uint32_t Fit(unsigned long value, const wchar_t* name, std::int32_t status) {
    if (value > kMax32)
        throw j2534Error(nullptr, status,
                         wformat(L"%s (0x%X) does not fit in 32 bits", name, static_cast<unsigned long long>(value)));
    return static_cast<std::uint32_t>(value);
}

cWord::cWord(unsigned long* wide)
    : m_wide(wide), m_value(0), m_initial(0), m_fits(false) {}

cWord::cWord(unsigned long* wide, const wchar_t* name, std::int32_t status)
    : m_wide(wide), m_value(wide ? Fit(*wide, name, status) : 0), m_initial(m_value), m_fits(wide != nullptr) {}

void cWord::Store(std::int32_t status) {
    if (m_wide && (status == STATUS_NOERROR || m_fits || m_value != m_initial)) *m_wide = m_value;
}

void MsgIn(const PASSTHRU_MSG& wide, ::PASSTHRU_MSG& narrow, const wchar_t* name, std::uint32_t index) {
    const auto field = [&](unsigned long value, const wchar_t* fieldName) {
        if (value <= kMax32) return static_cast<std::uint32_t>(value);
        return Fit(value, wformat(L"%s[%d].%s", name, index, fieldName).c_str(), ERR_INVALID_MSG);
    };
    narrow.ProtocolID = field(wide.ProtocolID, L"ProtocolID");
    narrow.RxStatus = field(wide.RxStatus, L"RxStatus");
    narrow.TxFlags = field(wide.TxFlags, L"TxFlags");
    narrow.Timestamp = field(wide.Timestamp, L"Timestamp");
    narrow.DataSize = field(wide.DataSize, L"DataSize");
    narrow.ExtraDataIndex = field(wide.ExtraDataIndex, L"ExtraDataIndex");
    std::memcpy(narrow.Data, wide.Data, std::min<std::size_t>(narrow.DataSize, sizeof narrow.Data));
}

void MsgOut(const ::PASSTHRU_MSG& narrow, PASSTHRU_MSG& wide) {
    wide.ProtocolID = narrow.ProtocolID;
    wide.RxStatus = narrow.RxStatus;
    wide.TxFlags = narrow.TxFlags;
    wide.Timestamp = narrow.Timestamp;
    wide.DataSize = narrow.DataSize;
    wide.ExtraDataIndex = narrow.ExtraDataIndex;
    std::memcpy(wide.Data, narrow.Data, std::min<std::size_t>(narrow.DataSize, sizeof wide.Data));
}

cMsg::cMsg(PASSTHRU_MSG* wide, const wchar_t* name, bool in) : m_wide(wide), m_narrow{} {
    if (wide && in) MsgIn(*wide, m_narrow, name, 0);
}

cMsgArray::cMsgArray(PASSTHRU_MSG* wide, std::uint32_t count, bool in)
    : m_wide(wide), m_size(count >= 1 && count <= kMaxNumMsgs ? count : 1) {
    if (!wide) return;
    m_narrow.reset(new ::PASSTHRU_MSG[m_size]);
    if (in && m_size == count)
        for (std::uint32_t i = 0; i < m_size; ++i) MsgIn(wide[i], m_narrow[i], L"pMsg", i);
}

void cMsgArray::Store(std::uint32_t count) {
    if (!m_wide) return;
    for (std::uint32_t i = 0; i < std::min(count, m_size); ++i) MsgOut(m_narrow[i], m_wide[i]);
}

}  // namespace kx::ulong
