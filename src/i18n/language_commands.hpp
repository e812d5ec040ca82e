#pragma once

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::i18n {

struct SetLanguageArgs {
  std::string language;  // "auto" or a supported code
};

Result<Json> get_language(Context& ctx);
Result<Json> set_language(Context& ctx, const SetLanguageArgs& args);

}  // namespace pn::i18n
