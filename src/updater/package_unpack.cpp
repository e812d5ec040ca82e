#include "updater/package_unpack.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_system.hpp"
#include "updater/update_settings.hpp"

namespace pn::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;
// The archive's own headers (long names, pax records) are read whole; a
// real one is a few hundred bytes.
constexpr std::uint64_t kLargestHeaderData = 64 * 1024;

std::unexpected<std::string> damaged(const std::string& why) {
  return fail("the update package is damaged: " + why);
}

// The decompressed bytes of a gzip file, read in order. Several gzip members
// one after the other read as one stream, as gzip itself reads them.
class GzipReader {
 public:
  explicit GzipReader(const fs::path& file) : m_in(file, std::ios::binary) {
    m_ready = inflateInit2(&m_stream, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipReader() {
    if (m_ready) inflateEnd(&m_stream);
  }
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  [[nodiscard]] Result<void> open() const {
    if (!m_in) return fail("cannot read the update package");
    if (!m_ready) return fail("cannot start decompressing the update package");
    return {};
  }

  // Fills `out` whole, or answers how much it could before the stream ended.
  [[nodiscard]] Result<std::size_t> read(char* out, std::size_t size) {
    m_stream.next_out = reinterpret_cast<Bytef*>(out);
    m_stream.avail_out = static_cast<uInt>(size);
    while (m_stream.avail_out > 0) {
      if (m_stream.avail_in == 0) {
        m_in.read(m_input.data(), static_cast<std::streamsize>(m_input.size()));
        const auto got = m_in.gcount();
        if (got <= 0) {
          if (m_in.bad()) return fail("cannot read the update package");
          if (!m_member_ended) return damaged("it ends early");
          break;
        }
        m_stream.next_in = reinterpret_cast<Bytef*>(m_input.data());
        m_stream.avail_in = static_cast<uInt>(got);
      }
      if (m_member_ended) {
        // Another member follows the one that ended.
        if (inflateReset(&m_stream) != Z_OK) return damaged("it cannot be decompressed");
        m_member_ended = false;
      }
      const int status = inflate(&m_stream, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        m_member_ended = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return damaged(m_stream.msg != nullptr ? m_stream.msg : "it cannot be decompressed");
      }
    }
    return size - m_stream.avail_out;
  }

 private:
  std::ifstream m_in;
  z_stream m_stream{};
  bool m_ready = false;
  bool m_member_ended = false;
  std::array<char, 64 * 1024> m_input{};
};

// A field of a header: its text up to the first NUL.
std::string_view field(const std::array<char, kBlock>& block, std::size_t at, std::size_t width) {
  const std::string_view text(block.data() + at, width);
  return text.substr(0, text.find('\0'));
}

// A number field: octal digits, or (GNU's form for large values) a base-256
// number when the first byte's high bit is set.
Result<std::uint64_t> header_number(const std::array<char, kBlock>& block, std::size_t at,
                                    std::size_t width) {
  const auto first = static_cast<unsigned char>(block[at]);
  std::uint64_t value = 0;
  if (first & 0x80) {
    if (first & 0x40) return fail("a negative size");
    value = first & 0x3F;
    for (std::size_t i = 1; i < width; ++i) {
      if (value > (UINT64_MAX >> 8)) return fail("a size beyond reason");
      value = value << 8 | static_cast<unsigned char>(block[at + i]);
    }
    return value;
  }
  std::string_view digits = field(block, at, width);
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  digits = digits.substr(0, digits.find(' '));
  if (digits.empty()) return std::uint64_t{0};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 8);
  if (error != std::errc() || end != digits.data() + digits.size()) return fail("a bad number");
  return value;
}

// The sum over the header with its own checksum field counted as spaces;
// old archivers summed signed bytes, so either sum is accepted.
bool checksum_holds(const std::array<char, kBlock>& block) {
  const auto stored = header_number(block, 148, 8);
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const char c = i >= 148 && i < 156 ? ' ' : block[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

// The entry's name from the header; the POSIX form keeps long names'
// leading folders in a field of their own.
std::string header_name(const std::array<char, kBlock>& block) {
  std::string name(field(block, 0, 100));
  const bool posix = std::string_view(block.data() + 257, 6) == std::string_view("ustar\0", 6);
  const auto prefix = field(block, 345, 155);
  if (posix && !prefix.empty()) name = std::string(prefix) + "/" + name;
  return name;
}

// What the entries after a pax header take from it: "path" and "size".
// Records are "LENGTH key=value\n", the length counting the whole record.
Result<void> read_pax_records(std::string_view data, std::optional<std::string>& path,
                              std::optional<std::uint64_t>& size) {
  while (!data.empty()) {
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(data.data(), data.data() + data.size(), length);
    const auto digits = static_cast<std::size_t>(end - data.data());
    if (error != std::errc() || length <= digits + 1 || length > data.size() ||
        data[digits] != ' ' || data[length - 1] != '\n') {
      return damaged("a bad extended header");
    }
    const std::string_view record = data.substr(digits + 1, length - digits - 2);
    data.remove_prefix(length);
    const auto equals = record.find('=');
    if (equals == std::string_view::npos) return damaged("a bad extended header");
    const auto key = record.substr(0, equals);
    const auto value = record.substr(equals + 1);
    if (key == "path") {
      path = std::string(value);
    } else if (key == "size") {
      std::uint64_t parsed = 0;
      const auto [size_end, size_error] =
          std::from_chars(value.data(), value.data() + value.size(), parsed);
      if (size_error != std::errc() || size_end != value.data() + value.size()) {
        return damaged("a bad size in an extended header");
      }
      size = parsed;
    }
  }
  return {};
}

std::string kind_of(char type) {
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
    case 'S':
      return "a sparse file";
    default:
      break;
  }
  const auto code = static_cast<unsigned char>(type);
  if (code > 0x20 && code < 0x7F) return std::string("an entry of type '") + type + "'";
  return "an entry of type " + std::to_string(code);
}

// Where an entry goes below the folder it is unpacked into, when its name
// stays inside `top`: relative, without "..", and starting with `top`.
Result<fs::path> place_of(std::string_view name, std::string_view top) {
  const auto outside = [&] {
    return fail("the update package holds \"" + std::string(name) +
                "\", which lies outside its folder " + std::string(top));
  };
  if (name.empty()) return damaged("an entry without a name");
  if (name.front() == '/') return outside();
  std::vector<std::string_view> parts;
  for (std::string_view rest = name; !rest.empty();) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return outside();
    parts.push_back(part);
  }
  if (parts.empty() || parts.front() != top) return outside();
  fs::path place;
  for (const auto part : parts) {
    place /= fs::path(std::u8string(reinterpret_cast<const char8_t*>(part.data()), part.size()));
  }
  return place;
}

// Reads an entry's data, `size` bytes and the padding up to the next block,
// handing it over piece by piece.
Result<void> read_data(GzipReader& in, std::uint64_t size,
                       const std::function<Result<void>(std::string_view)>& take) {
  std::vector<char> buffer(64 * 1024);
  const std::uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
  for (std::uint64_t done = 0; done < padded;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), padded - done));
    auto got = in.read(buffer.data(), want);
    if (!got) return fail(got.error());
    if (*got < want) return damaged("it ends inside an entry");
    const auto useful =
        static_cast<std::size_t>(std::min<std::uint64_t>(want, size - std::min(size, done)));
    if (useful > 0) {
      if (auto taken = take(std::string_view(buffer.data(), useful)); !taken) return taken;
    }
    done += want;
  }
  return {};
}

Result<void> unpack_file(GzipReader& in, std::uint64_t size, const fs::path& path,
                         const std::string& name, std::uint64_t mode) {
  const auto cannot = [&](const std::string& why) {
    return fail("cannot unpack \"" + name + "\": " + why);
  };
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return cannot(error.message());
  auto file = platform::create_new_file(
      path, mode & 0111 ? platform::FileAccess::Program : platform::FileAccess::Shared);
  if (!file) return cannot(file.error());
  if (auto read = read_data(in, size, [&](std::string_view piece) { return file->write(piece); });
      !read) {
    return read;
  }
  if (auto finished = file->finish(); !finished) return cannot(finished.error());
  return {};
}

}  // namespace

Result<void> unpack_package(const fs::path& archive, const fs::path& into, std::string_view top,
                            const UnpackLimits& limits) {
  GzipReader in(archive);
  if (auto opened = in.open(); !opened) return opened;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  // What a long-name or pax header says about the entry after it.
  std::optional<std::string> next_name;
  std::optional<std::uint64_t> next_size;
  std::array<char, kBlock> block{};
  for (;;) {
    auto got = in.read(block.data(), block.size());
    if (!got) return fail(got.error());
    // The archive ends with zero blocks; a stream that simply stops between
    // entries is taken as ended too, as tar takes it.
    if (*got == 0 || std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) {
      break;
    }
    if (*got < block.size()) return damaged("it ends inside a header");
    if (!checksum_holds(block)) return damaged("a header's checksum does not match");
    if (++entries > limits.entries) {
      return fail("the update package holds more than " + std::to_string(limits.entries) +
                  " entries");
    }
    const char type = block[156];
    const bool header_data = type == 'x' || type == 'g' || type == 'L' || type == 'K';
    auto size = header_number(block, 124, 12);
    if (!size) return damaged(size.error());
    std::string name = header_name(block);
    if (!header_data) {
      if (next_size) *size = *next_size;
      if (next_name) name = *next_name;
      next_size.reset();
      next_name.reset();
    }
    if (*size > limits.bytes - bytes) {
      return fail("the update package unpacks to more than " + size_text(limits.bytes));
    }
    bytes += *size;

    if (header_data) {
      if (*size > kLargestHeaderData) return damaged("a header larger than 64 KB");
      std::string data;
      auto read = read_data(in, *size, [&](std::string_view piece) -> Result<void> {
        data.append(piece);
        return {};
      });
      if (!read) return read;
      if (type == 'x') {
        if (auto records = read_pax_records(data, next_name, next_size); !records) return records;
      } else if (type == 'L') {
        next_name = data.substr(0, data.find('\0'));
      }
      // 'g' (defaults for every entry after it) and 'K' (the target of the
      // link after it) say nothing that files and folders need.
      continue;
    }

    auto place = place_of(name, top);
    if (!place) return fail(place.error());
    const fs::path path = into / *place;
    if (type == '0' || type == '\0' || type == '7') {
      auto mode = header_number(block, 100, 8);
      if (!mode) return damaged(mode.error());
      if (auto unpacked = unpack_file(in, *size, path, name, *mode); !unpacked) return unpacked;
    } else if (type == '5') {
      std::error_code error;
      fs::create_directories(path, error);
      if (error) return fail("cannot unpack \"" + name + "\": " + error.message());
      auto skipped = read_data(in, *size, [](std::string_view) -> Result<void> { return {}; });
      if (!skipped) return skipped;
    } else {
      return fail("the update package holds " + kind_of(type) + " (\"" + name +
                  "\"); only files and folders are installed");
    }
  }
  return {};
}

}  // namespace pn::updater
