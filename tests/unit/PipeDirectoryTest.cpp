// Where \PIPE\ names live without an abstract namespace: the mapping to a
// socket file, the choice of the directory, and the directory made or
// refused as a hostile user may have left it. Everything here is built and
// run in both builds; only MapPipeName's own choice differs between them.

#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/names/PipeDirectory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnek {
namespace {

// A fresh directory of the test's own, removed with what is in it.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/tarnek-unit-XXXXXX";
        path_ = ::mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~Scratch() { (void)std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string const& Path() const { return path_; }

private:
    std::string path_;
};

std::string PathOf(PipeAddress const& address) {
    return address.Address.sun_path;
}

struct FileCase {
    char const* Name;
    std::string Pipe;
    PipeAddressKind Kind;
    std::string File;  // for PipeFile: the path in the directory "/run/d"
};

std::string const Directory = "/run/d";
// The longest name after \PIPE\: the directory, a slash and the file take
// the 107 bytes a path may have.
std::string const LongestFile(LongestPipeName - Directory.size() - 1, 'f');

std::vector<FileCase> const FileCases = {
    {"NameIsTheFileInCapitals", "\\pipe\\echo", PipeAddressKind::PipeFile, "/run/d/ECHO"},
    {"OnlyAsciiLettersAreCapitalised", "\\PiPe\\a-z_\xE4.x", PipeAddressKind::PipeFile, "/run/d/A-Z_\xE4.X"},
    {"BackslashesStayInTheName", "\\PIPE\\a\\b", PipeAddressKind::PipeFile, "/run/d/A\\B"},
    {"LongestNameFits", "\\PIPE\\" + LongestFile, PipeAddressKind::PipeFile, "/run/d/" + std::string(LongestFile.size(), 'F')},
    {"OneByteMoreIsTooLong", "\\PIPE\\" + LongestFile + "f", PipeAddressKind::TooLong, ""},
    {"PrefixAloneNamesNoFile", "\\PIPE\\", PipeAddressKind::Unmappable, ""},
    {"DotIsTheDirectoryItself", "\\PIPE\\.", PipeAddressKind::Unmappable, ""},
    {"DotDotWouldLeaveIt", "\\PIPE\\..", PipeAddressKind::Unmappable, ""},
    {"SlashWouldLeaveIt", "\\PIPE\\../../tmp/x", PipeAddressKind::Unmappable, ""},
    {"DotsInANameAreKept", "\\PIPE\\...", PipeAddressKind::PipeFile, "/run/d/..."},
};

class PipeFileMapping : public ::testing::TestWithParam<FileCase> {};

TEST_P(PipeFileMapping, GivesTheSocketFile) {
    FileCase const& c = GetParam();
    PipeAddress address{};
    ASSERT_EQ(MapPipeFile(c.Pipe, Directory, address), c.Kind);
    if (c.Kind == PipeAddressKind::PipeFile) {
        EXPECT_EQ(address.Address.sun_family, AF_UNIX);
        EXPECT_EQ(PathOf(address), c.File);
        EXPECT_EQ(address.Length, offsetof(sockaddr_un, sun_path) + c.File.size() + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, PipeFileMapping, ::testing::ValuesIn(FileCases),
                         [](auto const& named) { return std::string(named.param.Name); });

// MapPipeName itself: the abstract namespace where the build has it, the
// directory of pipes where it does not; an @name only with the namespace.
TEST(PipeNameMappingOfThisBuild, LocalNamesAndAtNamesFollowTheNamespace) {
    PipeAddress address{};
    PipeAddressKind const local = MapPipeName("\\pipe\\echo", address);
    if (TARNEK_HAVE_ABSTRACT_SOCKETS) {
        EXPECT_EQ(local, PipeAddressKind::Abstract);
        EXPECT_EQ(MapPipeName("@echo", address), PipeAddressKind::Abstract);
    } else {
        ASSERT_EQ(local, PipeAddressKind::PipeFile);
        EXPECT_EQ(PathOf(address), std::string(PipeDirectory()) + "/ECHO");
        EXPECT_EQ(MapPipeName("@echo", address), PipeAddressKind::Unmappable);
        EXPECT_NE(UnmappableReason("@echo").find("abstract socket namespace"), std::string_view::npos);
    }
    EXPECT_EQ(MapPipeName("/tmp/x.sock", address), PipeAddressKind::Path);
}

std::string Chosen(char const* runtime, std::string const& temporary, uid_t user) {
    char path[256];
    std::size_t const length = ChoosePipeDirectory(runtime, temporary, user, path, sizeof path);
    return {path, length};
}

TEST(PipeDirectoryChoice, RuntimeDirectoryOfTheUserWithMode0700) {
    Scratch runtime;
    ASSERT_EQ(::chmod(runtime.Path().c_str(), 0700), 0);
    EXPECT_EQ(Chosen(runtime.Path().c_str(), "/tmp", ::geteuid()), runtime.Path() + "/tarnek");
    EXPECT_EQ(Chosen((runtime.Path() + "/").c_str(), "/tmp", ::geteuid()), runtime.Path() + "/tarnek");
}

// Anything else in XDG_RUNTIME_DIR is passed over for /tmp/tarnek-UID.
TEST(PipeDirectoryChoice, TemporaryDirectoryOtherwise) {
    Scratch runtime;
    uid_t const user = ::geteuid();
    std::string const fallback = "/tmp/tarnek-" + std::to_string(user);
    EXPECT_EQ(Chosen(nullptr, "/tmp", user), fallback) << "unset";
    EXPECT_EQ(Chosen("", "/tmp", user), fallback) << "empty";
    EXPECT_EQ(Chosen("run/user", "/tmp", user), fallback) << "relative";
    ASSERT_EQ(::chmod(runtime.Path().c_str(), 0755), 0);
    EXPECT_EQ(Chosen(runtime.Path().c_str(), "/tmp", user), fallback) << "open to others";
    ASSERT_EQ(::chmod(runtime.Path().c_str(), 0700), 0);
    EXPECT_EQ(Chosen(runtime.Path().c_str(), "/tmp", user + 1), "/tmp/tarnek-" + std::to_string(user + 1))
        << "another user's";
    std::string const link = runtime.Path() + "/link";
    std::string const target = runtime.Path() + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(Chosen(link.c_str(), "/tmp", user), fallback) << "a symbolic link";
    char tiny[8];
    EXPECT_EQ(ChoosePipeDirectory(nullptr, "/tmp", user, tiny, sizeof tiny), 0u) << "too long for the room";
}

// A directory as the server finds or makes it, and what it says of one it
// refuses.
struct MadeCase {
    char const* Name;
    char const* Setup;  // shell commands run in the scratch directory first; "d" is the directory
                        // (ParentMissingFails removes the scratch directory instead)
    PipeDirectoryState State;
    char const* Problem;  // a part of the problem's text
};

std::vector<MadeCase> const MadeCases = {
    {"MadeWithMode0700", "", PipeDirectoryState::Private, ""},
    {"OwnPrivateOneIsKept", "mkdir -m 0700 d", PipeDirectoryState::Private, ""},
    {"OpenToOthersIsRefused", "mkdir -m 0755 d", PipeDirectoryState::OpenToOthers, "is open to other users"},
    {"GroupWritableIsRefused", "mkdir -m 0720 d", PipeDirectoryState::OpenToOthers, "must be mode 0700"},
    {"SymbolicLinkIsRefused", "mkdir -m 0700 t && ln -s t d", PipeDirectoryState::NotDirectory,
     "is not a directory (a symbolic link"},
    {"DanglingLinkIsRefused", "ln -s nowhere d", PipeDirectoryState::NotDirectory, "is not a directory"},
    {"FileIsRefused", "touch d", PipeDirectoryState::NotDirectory, "is not a directory"},
    {"AnotherUsersIsRefused", "mkdir -m 0700 d && chown 65534 d", PipeDirectoryState::NotOwned,
     "belongs to another user, who may have made it first"},
    {"ParentMissingFails", "", PipeDirectoryState::Failed, ""},
};

class PipeDirectoryMade : public ::testing::TestWithParam<MadeCase> {};

TEST_P(PipeDirectoryMade, IsPrivateOrRefusedWithTheReason) {
    MadeCase const& c = GetParam();
    if (std::string_view(c.Setup).find("chown") != std::string_view::npos && ::geteuid() != 0)
        GTEST_SKIP() << "a directory of another user can be made only as root";
    Scratch scratch;
    std::string const path = scratch.Path() + "/d";
    if (std::string_view(c.Name) == "ParentMissingFails") {
        ASSERT_EQ(::rmdir(scratch.Path().c_str()), 0);
    } else if (*c.Setup != '\0') {
        ASSERT_EQ(std::system(("cd '" + scratch.Path() + "' && " + c.Setup).c_str()), 0);
    }

    PipeDirectoryCheck const check = MakePipeDirectory(path.c_str());

    EXPECT_EQ(check.State, c.State);
    std::string_view const problem = PipeDirectoryProblem(path, check);
    if (c.State == PipeDirectoryState::Private) {
        EXPECT_EQ(problem, "");
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        EXPECT_EQ(status.st_uid, ::geteuid());
    } else if (c.State == PipeDirectoryState::Failed) {
        EXPECT_EQ(check.Error, ENOENT);
        EXPECT_EQ(problem, "the directory of this user's pipes, " + path + ": No such file or directory");
    } else {
        EXPECT_TRUE(problem.starts_with("the directory of this user's pipes, " + path + " ")) << problem;
        EXPECT_NE(problem.find(c.Problem), std::string_view::npos) << problem;
    }
    // The client's look at it, without making it, agrees (where the
    // directory cannot be made, the client finds none).
    if (c.State != PipeDirectoryState::Failed) {
        EXPECT_EQ(CheckPipeDirectory(path.c_str()).State, c.State);
    }
}

INSTANTIATE_TEST_SUITE_P(Directories, PipeDirectoryMade, ::testing::ValuesIn(MadeCases),
                         [](auto const& named) { return std::string(named.param.Name); });

TEST(PipeDirectoryCheckAlone, MissingIsNotMade) {
    Scratch scratch;
    std::string const path = scratch.Path() + "/d";
    EXPECT_EQ(CheckPipeDirectory(path.c_str()).State, PipeDirectoryState::Missing);
    EXPECT_EQ(PipeDirectoryProblem(path, CheckPipeDirectory(path.c_str())), "");
    struct stat status {};
    EXPECT_NE(::lstat(path.c_str(), &status), 0);
}

}  // namespace
}  // namespace tarnek
