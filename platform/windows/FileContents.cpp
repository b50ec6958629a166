// A file's whole contents on Windows: ReadFile into committed pages
// (FileReading.h). A disk file's size is known before the first read;
// standard input or a pipe is read until its end (a pipe whose writer has
// gone reports its end as ERROR_BROKEN_PIPE).

#include "platform/FileContents.h"

#include "platform/FileReading.h"
#include "platform/windows/calls/ErrorText.h"
#include "platform/windows/calls/SystemCall.h"
#include "platform/windows/calls/UniqueHandle.h"

#include <algorithm>
#include <array>

#include <windows.h>

namespace tarnek {

namespace {

// The path with a NUL behind it.
constinit std::array<char, 4096> PathText{};
constinit ErrorTextRoom WhyRoom{};

FileReadOutcome Failure(DWORD error) {
    return {FileReadState::Failed, DescribeSystemError(error, WhyRoom)};
}

}  // namespace

FileReadOutcome ReadWholeFile(std::string_view path, std::size_t limit, std::size_t spare, FileContents& contents) {
    UniqueHandle opened;
    HANDLE file = GetStdHandle(STD_INPUT_HANDLE);
    if (path != StandardInputFileName) {
        if (path.size() >= PathText.size() || path.find('\0') != std::string_view::npos)
            return Failure(ERROR_FILENAME_EXCED_RANGE);
        std::copy(path.begin(), path.end(), PathText.begin());
        PathText[path.size()] = '\0';
        opened = UniqueHandle(CreateFileA(PathText.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!opened)
            return Failure(LastError());
        file = opened.Get();
    }
    std::optional<std::uint64_t> knownSize;
    if (GetFileType(file) == FILE_TYPE_DISK) {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file, &size))
            return Failure(LastError());
        knownSize = static_cast<std::uint64_t>(size.QuadPart);
    }
    DWORD readError = 0;
    switch (ReadUntilEnd(contents, limit, spare, knownSize, [&](char* into, std::size_t room) -> long {
        DWORD got = 0;
        if (ReadFile(file, into, static_cast<DWORD>(room), &got, nullptr))
            return static_cast<long>(got);
        readError = LastError();
        return readError == ERROR_BROKEN_PIPE ? 0 : -1;
    })) {
    case FileReadEnd::Read: return {FileReadState::Read, {}};
    case FileReadEnd::TooLarge: return {FileReadState::TooLarge, {}};
    case FileReadEnd::ReadFailed: return Failure(readError);
    case FileReadEnd::OutOfMemory: return Failure(ERROR_NOT_ENOUGH_MEMORY);
    }
    return Failure(ERROR_READ_FAULT);
}

}  // namespace tarnek
