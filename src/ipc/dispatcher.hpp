#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/worker_pool.hpp"

namespace pn {
struct Context;
}

namespace pn::ipc {

// How one call ended.
struct Outcome {
  enum class Kind {
    Answer,    // the command answered `value`
    Error,     // the command failed; `value` is the error string
    Rejected,  // the command layer refused the call; `value` is its text
  };
  Kind kind = Kind::Answer;
  Json value;

  bool ok() const { return kind == Kind::Answer; }
};

// Matches, decodes and runs calls. Main commands run on the calling (main)
// thread before `call` returns; background commands run on the pool and their
// reply is carried back to the main thread through the window shell. Every
// call is answered exactly once, whatever happens inside the command.
class Dispatcher {
 public:
  using Reply = std::function<void(Outcome)>;

  Dispatcher(Context& ctx, WorkerPool& pool);

  // Main thread only.
  void call(std::string_view name, const Json& args, Reply reply);

  // Same, for arguments that arrive as text: text that is not one JSON value
  // in valid UTF-8 is refused like a bad argument.
  void call_with_text(std::string_view name, std::string_view args_text, Reply reply);

 private:
  Context& m_ctx;
  WorkerPool& m_pool;
};

}  // namespace pn::ipc
