// A folder for this user alone, gone with all it holds when dropped.
#include "platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace pagewick::platform {
namespace {

TEST(PrivateFolder, OnlyThisUserEntersItAndNothingOfItStays) {
  std::filesystem::path kept;
  {
    PrivateFolder folder("pagewick-test-");
    kept = folder.path();
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    std::filesystem::create_directories(kept / "inner");
    std::ofstream(kept / "inner" / "file") << "x";
    PrivateFolder other("pagewick-test-");
    EXPECT_NE(other.path(), kept);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace pagewick::platform
