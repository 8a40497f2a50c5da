// Fuzzes the file loader (header, records, checksums, snapshot decoding) and
// the in-memory snapshot loader with the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "base/log.hpp"
#include "crdt/document.hpp"
#include "doc_impl.hpp"
#include "test_util.hpp"

namespace {
std::filesystem::path scratch() {
  std::filesystem::path dir =
      std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  return dir / ("crdt_fuzz_" + std::to_string(::getpid()) + ".vesk");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    base::log::set_level(base::log::Level::Off);  // every damaged tail would log
    return true;
  }();
  (void)quiet;
  // Odd sizes load as a large document does, each object built when first found.
  crdt::detail::build_all_up_to = size % 2 ? 0 : 1024;
  (void)crdt::Document::load(std::span(data, size));
  static const auto path = scratch();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  {
    auto doc = crdt::Document::open(path);
    if (doc.ok()) (void)crdt::testing::dump(*doc);
  }
  // Refused damaged files leave copies beside them.
  for (int n = 1; std::filesystem::remove(path.string() + ".damaged-" + std::to_string(n)); ++n) {
  }
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + ".actor");
  return 0;
}
