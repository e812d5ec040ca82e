#pragma once

#include "core/result.hpp"

// Passes the error of a fallible step up to the caller. The stores are long
// runs of such steps, and spelling each check out would hide what they do.
#define PN_CHECK(expr)                                  \
  do {                                                  \
    if (auto pn_checked = (expr); !pn_checked) {        \
      return ::pn::fail(std::move(pn_checked).error()); \
    }                                                   \
  } while (false)
