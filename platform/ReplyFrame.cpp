#include "platform/ReplyFrame.h"

#include <algorithm>

namespace tarnek {

void ReplyFrame::SetEnd(std::span<char const> end) {
    kind_ = Kind::EndBytes;
    endLength_ = std::min(end.size(), LongestEnd);
    std::copy_n(end.data(), endLength_, end_.data());
    // The table lets a mismatch fall back without looking at earlier
    // bytes again: each byte of the reply is looked at a bounded number of
    // times, however the end repeats itself ("\r\n\r\n" after "\r\n\r").
    std::size_t k = 0;
    if (endLength_ > 0)
        fallback_[0] = 0;
    for (std::size_t i = 1; i < endLength_; ++i) {
        while (k > 0 && end_[i] != end_[k])
            k = fallback_[k - 1];
        if (end_[i] == end_[k])
            ++k;
        fallback_[i] = static_cast<std::uint8_t>(k);
    }
}

void ReplyFrame::Start() {
    complete_ = false;
    matched_ = 0;
    lineLength_ = 0;
    headerHeld_ = 0;
    header_ = 0;
    bodyLeft_ = 0;
}

std::size_t ReplyFrame::Take(std::string_view bytes) {
    if (complete_)
        return 0;
    switch (kind_) {
    case Kind::None: return bytes.size();
    case Kind::EndBytes: return TakeEnd(bytes);
    case Kind::BlankLine:
    case Kind::LinePattern: return TakeLines(bytes);
    case Kind::Length: return TakeLength(bytes);
    }
    return bytes.size();
}

std::size_t ReplyFrame::TakeEnd(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char const c = bytes[i];
        while (matched_ > 0 && end_[matched_] != c)
            matched_ = fallback_[matched_ - 1];
        if (end_[matched_] == c)
            ++matched_;
        if (matched_ == endLength_) {
            complete_ = true;
            return i + 1;
        }
    }
    return bytes.size();
}

bool ReplyFrame::LineEndsReply() {
    std::size_t length = lineLength_;
    if (length > 0 && length <= LongestTestedLine && line_[length - 1] == '\r')
        --length;
    if (kind_ == Kind::BlankLine)
        return length == 0;
    if (length > LongestTestedLine)
        return false;
    line_[length] = '\0';
    return test_ != nullptr && test_(line_.data(), length);
}

std::size_t ReplyFrame::TakeLines(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char const c = bytes[i];
        if (c == '\n') {
            if (LineEndsReply()) {
                complete_ = true;
                return i + 1;
            }
            lineLength_ = 0;
            continue;
        }
        if (lineLength_ < LongestTestedLine)
            line_[lineLength_] = c;
        // Past the tested length only the count goes on (and it cannot
        // wrap: it stops one past, which is all the test needs).
        if (lineLength_ <= LongestTestedLine)
            ++lineLength_;
    }
    return bytes.size();
}

std::size_t ReplyFrame::TakeLength(std::string_view bytes) {
    std::uint8_t const headerSize = form_ == LengthForm::BigEndian16 ? 2 : 4;
    std::size_t i = 0;
    while (headerHeld_ < headerSize && i < bytes.size()) {
        auto const byte = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i++]));
        if (form_ == LengthForm::LittleEndian32)
            header_ |= byte << (8 * headerHeld_);
        else
            header_ = header_ << 8 | byte;
        if (++headerHeld_ == headerSize)
            bodyLeft_ = header_;
    }
    if (headerHeld_ < headerSize)
        return i;
    std::size_t const body = static_cast<std::size_t>(std::min<std::uint64_t>(bodyLeft_, bytes.size() - i));
    bodyLeft_ -= body;
    i += body;
    complete_ = bodyLeft_ == 0;
    return i;
}

}  // namespace tarnek
