/*
 * Keeps headers as a list of pairs in insertion order and finds them by a linear, case-blind
 * search. Lookups go through find_header and so see the first match, while set_header leaves just
 * one entry per name.
 */
#include "hosting/http_message.hpp"

#include <algorithm>

namespace pn::hosting {

namespace {

// The pointer refers into the list and holds only until the headers change.
const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  const auto found = std::find_if(headers.begin(), headers.end(), [name](const auto& header) {
    return same_header_name(header.first, name);
  });
  return found == headers.end() ? nullptr : &found->second;
}

}  // namespace

bool same_header_name(std::string_view a, std::string_view b) {
  // Passing both ends makes names of different length unequal. Only ASCII letters fold, whatever
  // the locale: 'A' (65) becomes 'a' (97).
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

bool HttpRequest::has_header(std::string_view name) const {
  return find_header(headers, name) != nullptr;
}

std::string HttpRequest::get_header_value(std::string_view name) const {
  const auto* value = find_header(headers, name);
  return value ? *value : std::string();
}

void HttpResponse::set_header(std::string_view name, std::string value) {
  // Erasing comes first, so `name` must not view a header stored in this response.
  std::erase_if(headers,
                [name](const auto& header) { return same_header_name(header.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

bool HttpResponse::has_header(std::string_view name) const {
  return find_header(headers, name) != nullptr;
}

std::string HttpResponse::get_header_value(std::string_view name) const {
  const auto* value = find_header(headers, name);
  return value ? *value : std::string();
}

void HttpResponse::set_content(std::string content, std::string_view content_type) {
  body = std::move(content);
  set_header("Content-Type", std::string(content_type));
}

}  // namespace pn::hosting
