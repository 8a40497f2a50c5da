/*
 * Tests load_or_create_device_key in temporary directories. The first call creates the file,
 * including a missing parent directory, holding 32 bytes at mode 0600 with no .tmp file left
 * behind. Later loads return the same seed and public key. A file of the wrong size, or one
 * readable by others, is refused with a telling message and left untouched.
 */
#include "vesk_sync/device_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "sync_test_support.hpp"

namespace {

using sync_test::TempDir;

TEST(DeviceKey, MadeOncePrivateAndTheSameOnEveryLoad) {
  TempDir dir;
  const auto file = dir.path / "nested" / vesk_sync::kDeviceKeyFile;
  auto first = vesk_sync::load_or_create_device_key(file);
  ASSERT_TRUE(first.ok()) << first.error();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // No temporary file may remain beside the key once creation has finished.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  auto again = vesk_sync::load_or_create_device_key(file);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->seed, first->seed);
  EXPECT_EQ(again->public_key, first->public_key);
  // The stored public key must match what is derived from the loaded seed.
  EXPECT_EQ(again->public_key, vesk_sync::public_key_of(again->seed));
  // Another directory is another device.
  TempDir other;
  auto stranger = vesk_sync::load_or_create_device_key(other.path / vesk_sync::kDeviceKeyFile);
  ASSERT_TRUE(stranger.ok());
  EXPECT_NE(stranger->public_key, first->public_key);
}

TEST(DeviceKey, DamagedOrExposedKeysAreRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
    const char* says;
  };
  const Case cases[] = {
      {"too short", std::string(31, 'k'), 0600, "exactly 32 bytes"},
      {"too long", std::string(33, 'k'), 0600, "exactly 32 bytes"},
      {"readable by others", std::string(32, 'k'), 0644, "chmod 600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto file = dir.path / vesk_sync::kDeviceKeyFile;
    // The file is written first and its mode set afterwards, so every case starts from an existing
    // key file.
    std::ofstream(file, std::ios::binary) << c.bytes;
    ::chmod(file.c_str(), c.mode);
    auto key = vesk_sync::load_or_create_device_key(file);
    ASSERT_FALSE(key.ok());
    EXPECT_NE(key.error().find(c.says), std::string::npos) << key.error();
    // An unchanged size shows the refused file was not replaced with a fresh key.
    EXPECT_EQ(std::filesystem::file_size(file), c.bytes.size());  // not replaced
  }
}

}  // namespace
