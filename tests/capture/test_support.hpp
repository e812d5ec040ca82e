#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "platform/headless/headless_screen.hpp"
#include "platform/headless/headless_shell.hpp"

namespace pn::test {

// A decoded PNG: 8-bit RGBA rows top to bottom.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

// Decodes with libpng (or, where there is none, a strict reader on zlib),
// which checks every CRC and the zlib stream; nothing
// when the bytes are not a readable PNG.
std::optional<Decoded> decode_png(const std::vector<std::uint8_t>& bytes);
std::optional<Decoded> decode_png_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// The expected picture of `area` of the headless desktop with `seed`, as RGBA.
Decoded scripted_rgba(const platform::Rect& area, std::uint8_t seed);

// A context over a fresh temporary directory, the headless shell and a
// headless screen.
struct CaptureContext {
  CaptureContext();
  ~CaptureContext();
  std::filesystem::path root;
  std::filesystem::path captures;  // where capture files go
  std::shared_ptr<platform::HeadlessScreen> screen;
  std::shared_ptr<platform::HeadlessShell> shell;
  Context ctx;

  std::vector<std::string> capture_files() const;
};

}  // namespace pn::test
