/*
 * Saves XDG_RUNTIME_DIR, points it at the temporary directory, and puts it back on destruction.
 */
#include "tests/support/RuntimeDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace tarnek::test {

RuntimeDirectory::RuntimeDirectory() {
    if (char const* old = std::getenv("XDG_RUNTIME_DIR"))
        saved_ = old;
    EXPECT_EQ(::chmod(directory_.Path().c_str(), 0700), 0);
    EXPECT_EQ(::setenv("XDG_RUNTIME_DIR", directory_.Path().c_str(), 1), 0);
}

RuntimeDirectory::~RuntimeDirectory() {
    // A variable that was set but empty is restored as empty; one that was unset is removed.
    if (saved_)
        ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace tarnek::test
