#include "updater/archive_unpack.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"

namespace pn::updater {

namespace fs = std::filesystem;

namespace {

// A tar archive is a run of 512-byte blocks: a header for each entry, then
// the entry's data padded to whole blocks, then (at least) one block of zeros.
constexpr std::size_t kBlock = 512;
using Block = std::array<char, kBlock>;

// The data of the archive's own header entries (long names, extended
// headers) is held in memory; a release needs a few hundred bytes of it.
constexpr std::uint64_t kMaxHeaderData = 64 * 1024;

Result<void> not_an_archive() { return fail("the update package is not a valid archive"); }

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The decompressed bytes of the package, read exactly as asked.
class GzipReader {
 public:
  explicit GzipReader(const fs::path& path) : m_file(gzopen(path.c_str(), "rb")) {}
  ~GzipReader() {
    if (m_file != nullptr) gzclose(m_file);
  }
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  bool opened() const { return m_file != nullptr; }

  Result<void> read(char* out, std::uint64_t size) {
    while (size > 0) {
      const auto part = static_cast<unsigned>(std::min<std::uint64_t>(size, 1u << 20));
      const int got = gzread(m_file, out, part);
      if (got < 0) {
        int code = 0;
        return fail(std::string("the update package is damaged: ") + gzerror(m_file, &code));
      }
      if (got == 0) return fail("the update package is cut short");
      out += got;
      size -= static_cast<unsigned>(got);
    }
    return {};
  }

  Result<void> skip(std::uint64_t size) {
    std::array<char, 64 * 1024> buffer;
    while (size > 0) {
      const auto part = std::min<std::uint64_t>(size, buffer.size());
      if (auto read = this->read(buffer.data(), part); !read) return read;
      size -= part;
    }
    return {};
  }

 private:
  gzFile m_file;
};

std::string text_field(const Block& block, std::size_t at, std::size_t size) {
  const char* start = block.data() + at;
  return std::string(start, ::strnlen(start, size));
}

// A number field: octal digits, or (GNU's form for large values) a base-256
// number after a first byte of 0x80.
std::optional<std::uint64_t> number_field(const Block& block, std::size_t at, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(block.data() + at);
  std::uint64_t value = 0;
  if (bytes[0] == 0x80) {
    for (std::size_t i = 1; i < size; ++i) {
      if (value >> 56 != 0) return std::nullopt;
      value = value << 8 | bytes[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < size && bytes[i] == ' ') ++i;
  for (; i < size && bytes[i] != '\0' && bytes[i] != ' '; ++i) {
    if (bytes[i] < '0' || bytes[i] > '7' || value >> 60 != 0) return std::nullopt;
    value = value * 8 + (bytes[i] - '0');
  }
  return value;
}

bool all_zero(const Block& block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
}

// The header's checksum counts its own field as spaces; old programs summed
// signed bytes.
bool checksum_holds(const Block& block) {
  const auto stored = number_field(block, 148, 8);
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= 148 && i < 156;
    unsigned_sum += in_field ? ' ' : static_cast<unsigned char>(block[i]);
    signed_sum += in_field ? ' ' : static_cast<signed char>(block[i]);
  }
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// What an extended (pax) header says about the entry after it.
struct Overrides {
  std::optional<std::string> name;
  std::optional<std::uint64_t> size;
};

// Records of the form "<length> <key>=<value>\n".
Result<void> read_pax_records(std::string_view data, Overrides& overrides) {
  while (!data.empty() && data.front() != '\0') {
    const auto space = data.find(' ');
    if (space == std::string_view::npos) return not_an_archive();
    const auto length = decimal(data.substr(0, space));
    if (!length || *length <= space + 1 || *length > data.size() || data[*length - 1] != '\n') {
      return not_an_archive();
    }
    const std::string_view record = data.substr(space + 1, *length - space - 2);
    data.remove_prefix(*length);
    const auto equals = record.find('=');
    if (equals == std::string_view::npos) return not_an_archive();
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") {
      overrides.name = std::string(value);
    } else if (key == "size") {
      overrides.size = decimal(value);
      if (!overrides.size) return not_an_archive();
    }
  }
  return {};
}

// The entry's place within the version folder ("" for the folder itself), or
// nothing when its name leads anywhere else.
std::optional<fs::path> place_in_folder(std::string_view name, std::string_view version) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  if (parts.empty() || parts.front() != version) return std::nullopt;
  fs::path place;
  for (std::size_t i = 1; i < parts.size(); ++i) place /= std::string(parts[i]);
  return place;
}

// What an entry of a kind that is never unpacked is called in the error.
std::optional<std::string> refused_kind(char type) {
  switch (type) {
    case '1':
      return "a hard link";
    case '2':
      return "a symbolic link";
    case '3':
      return "a character device";
    case '4':
      return "a block device";
    case '6':
      return "a named pipe";
    default:
      return std::nullopt;
  }
}

Result<void> write_file(GzipReader& reader, const fs::path& path, std::uint64_t size,
                        bool executable) {
  auto file = platform::create_new_file(
      path, executable ? platform::FileAccess::Program : platform::FileAccess::Shared);
  if (!file) return fail(file.error());
  std::string piece;
  while (size > 0) {
    piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, 64 * 1024)));
    if (auto read = reader.read(piece.data(), piece.size()); !read) return read;
    if (auto written = file->write(piece); !written) return written;
    size -= piece.size();
  }
  return file->finish();
}

}  // namespace

Result<void> unpack_release(const fs::path& archive, std::string_view version, const fs::path& into,
                            const UpdateLimits& limits) {
  GzipReader reader(archive);
  if (!reader.opened()) return fail("cannot open the update package");
  const std::string folder(version);
  std::uint64_t entries = 0;
  std::uint64_t unpacked = 0;
  Overrides next;
  Block block;
  while (true) {
    if (auto read = reader.read(block.data(), kBlock); !read) return read;
    if (all_zero(block)) break;
    if (!checksum_holds(block)) return not_an_archive();
    if (++entries > limits.unpacked_entries) {
      return fail("the update package holds more than " + std::to_string(limits.unpacked_entries) +
                  " entries");
    }
    const char type = block[156];
    const bool ustar = std::memcmp(block.data() + 257, "ustar\0", 6) == 0;
    std::string name = text_field(block, 0, 100);
    if (const auto prefix = text_field(block, 345, 155); ustar && !prefix.empty()) {
      name = prefix + "/" + name;
    }
    auto size = number_field(block, 124, 12);
    const auto mode = number_field(block, 100, 8);
    if (!size || !mode) return not_an_archive();
    const bool own_header = type == 'L' || type == 'K' || type == 'x' || type == 'g';
    if (!own_header) {
      if (next.name) name = *std::exchange(next.name, std::nullopt);
      if (next.size) size = *std::exchange(next.size, std::nullopt);
    }
    if (*size > limits.unpacked_bytes - unpacked) {
      return fail("the update package unpacks to more than " + size_text(limits.unpacked_bytes));
    }
    unpacked += *size;
    const std::uint64_t padding = (kBlock - *size % kBlock) % kBlock;

    if (own_header) {
      if (*size > kMaxHeaderData) return not_an_archive();
      std::string data(static_cast<std::size_t>(*size), '\0');
      if (auto read = reader.read(data.data(), data.size()); !read) return read;
      if (auto skipped = reader.skip(padding); !skipped) return skipped;
      if (type == 'L') {
        next.name = data.substr(0, data.find('\0'));
      } else if (type == 'x') {
        if (auto parsed = read_pax_records(data, next); !parsed) return parsed;
      }
      continue;
    }

    if (const auto kind = refused_kind(type)) {
      return fail("the update package holds " + *kind + " (" + in_quotes(name) + ")");
    }
    const bool directory = type == '5';
    if (!directory && type != '0' && type != '\0' && type != '7') {
      return fail("the update package holds " + in_quotes(name) + " of an unknown kind ('" +
                  std::string(1, type) + "')");
    }
    const auto place = place_in_folder(name, folder);
    if (!place) {
      return fail("the update package holds " + in_quotes(name) +
                  ", which lies outside its folder " + folder);
    }
    if (!directory && place->empty()) {
      return fail("the update package holds a file " + in_quotes(name) +
                  " in place of its folder " + folder);
    }
    const fs::path target = place->empty() ? into / folder : into / folder / *place;
    std::error_code error;
    fs::create_directories(directory ? target : target.parent_path(), error);
    if (error) return fail("cannot unpack " + in_quotes(name) + ": " + error.message());
    if (directory) {
      if (auto skipped = reader.skip(*size + padding); !skipped) return skipped;
      continue;
    }
    if (auto written = write_file(reader, target, *size, (*mode & 0111) != 0); !written) {
      return fail("cannot unpack " + in_quotes(name) + ": " + written.error());
    }
    if (auto skipped = reader.skip(padding); !skipped) return skipped;
  }
  return {};
}

}  // namespace pn::updater
