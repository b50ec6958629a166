#pragma once
// The requests that -f files make. A request is bytes: a command's (at most
// 255, held in the client's static buffers) or a file's, held in memory
// mapped for it. Every file of the command line is read whole, in the order
// given, before anything is sent, so that one that cannot be read ends the
// run with nothing sent; the request end follows each file's bytes in its
// own memory, which is given back once its request has gone.

#include "client/ClientOptions.h"
#include "platform/ConsoleStream.h"
#include "platform/FileContents.h"
#include "platform/MappedMemory.h"

#include <cstddef>
#include <string_view>

namespace tarnek {

class FileRequests {
public:
    FileRequests() = default;
    FileRequests(FileRequests const&) = delete;
    FileRequests& operator=(FileRequests const&) = delete;

    // Reads the file of every -f of `pieces`, at most `limit` bytes each,
    // and puts `requestEnd` behind its bytes. At the first file that cannot
    // be read, or holds more than the limit, says so on `err` and ends the
    // process with exit code 2.
    void Load(ArgumentPieces pieces, std::size_t limit, std::string_view requestEnd, OutputStream& err);

    // The next file's request, in the order given: its bytes and the
    // request end. Only after Load, once for each -f.
    std::string_view Next();

    // Gives back the memory of the request Next gave last.
    void ReleaseLast();

private:
    FileContents* Entries() const { return reinterpret_cast<FileContents*>(entries_.Bytes); }

    MappedMemory entries_;  // FileContents, count_ of them
    std::size_t count_ = 0;
    std::size_t next_ = 0;
};

}  // namespace tarnek
