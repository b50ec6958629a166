#include "client/FileRequests.h"

#include "client/Messages.h"
#include "platform/EndProcess.h"
#include "platform/StandardStreams.h"
#include "platform/text/DecimalText.h"
#include "platform/text/ProgramPrefix.h"

#include <algorithm>
#include <new>

namespace tarnek {

namespace {

// As for a bad command line: nothing was sent.
constexpr int ExitFileRefused = 2;

// "tarnek: the request file 'PATH' WORDS" and a line end; then the run ends.
[[noreturn]] void RefuseFile(OutputStream& err, std::string_view path, std::string_view words,
                             std::uint64_t const* number, std::string_view after) {
    DecimalRoom digits{};
    WriteText(err, ClientPrefix, 0);
    WriteText(err, "the request file '", 0);
    WriteEscaped(err, path);
    WriteText(err, "' ", 0);
    WriteText(err, words, 0);
    if (number != nullptr)
        WriteText(err, DecimalText(*number, digits), 0);
    WriteText(err, after, 0);
    WriteText(err, "; nothing was sent", 0);
    WriteText(err, SystemLineEnd, 0);
    EndWrite(err);
    EndProcess(ExitFileRefused);
}

}  // namespace

void FileRequests::Load(ArgumentPieces pieces, std::size_t limit, std::string_view requestEnd, OutputStream& err) {
    ForEachRequestOption(pieces, [&](OptionWord const& option) {
        if (option.Id != OptionId::RequestFile)
            return;
        if (!GrowMappedMemory(entries_, (count_ + 1) * sizeof(FileContents)))
            RefuseFile(err, option.Value, "cannot be read: out of memory", nullptr, "");
        FileContents& contents = *new (Entries() + count_) FileContents{};
        ++count_;
        FileReadOutcome const read = ReadWholeFile(option.Value, limit, requestEnd.size(), contents);
        if (read.State == FileReadState::TooLarge) {
            std::uint64_t const allowed = limit;
            RefuseFile(err, option.Value, "holds more than --max-request allows (", &allowed, " bytes)");
        }
        if (read.State == FileReadState::Failed)
            RefuseFile(err, option.Value, "cannot be read: ", nullptr, read.Why);
        std::copy(requestEnd.begin(), requestEnd.end(), contents.Memory.Bytes + contents.Length);
        contents.Length += requestEnd.size();
    });
}

std::string_view FileRequests::Next() {
    return Entries()[next_++].Bytes();
}

void FileRequests::ReleaseLast() {
    ReleaseFileContents(Entries()[next_ - 1]);
}

}  // namespace tarnek
