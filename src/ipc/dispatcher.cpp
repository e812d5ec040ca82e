/*
 * Carries a call from its name and arguments to a reply. call_with_text() checks and parses the
 * text, then hands over to call(), which decodes the arguments into a job and runs it at once or
 * on the worker pool. What is refused before the job runs gives Rejected; a job that fails gives
 * Error.
 */
#include "ipc/dispatcher.hpp"

#include <exception>
#include <memory>

#include "app/context.hpp"
#include "core/strict_json.hpp"
#include "core/utf8.hpp"
#include "ipc/command_table.hpp"

namespace pn::ipc {

namespace {

// Exceptions end here as Error outcomes, so a job that throws still gets its reply.
Outcome run_job(const Job& job, Context& ctx) {
  try {
    auto result = job(ctx);
    if (result) return {Outcome::Kind::Answer, std::move(*result)};
    return {Outcome::Kind::Error, Json(std::move(result.error()))};
  } catch (const std::exception& e) {
    return {Outcome::Kind::Error, Json(std::string("internal error: ") + e.what())};
  } catch (...) {
    return {Outcome::Kind::Error, Json("internal error")};
  }
}

Outcome rejected(std::string text) { return {Outcome::Kind::Rejected, Json(std::move(text))}; }

}  // namespace

Dispatcher::Dispatcher(Context& ctx, WorkerPool& pool) : m_ctx(ctx), m_pool(pool) {}

void Dispatcher::call(std::string_view name, const Json& args, Reply reply) {
  const Command* command = find_command(name);
  if (command == nullptr) {
    reply(rejected("unknown command \"" + std::string(name) + "\""));
    return;
  }
  // Starts out as a success holding an empty function, so both the decode and the catch must
  // assign it before the test below.
  Decoded<Job> job;
  try {
    job = command->decode(command->name, args);
  } catch (const std::exception& e) {
    job = std::unexpected(
        Rejection{"invalid arguments for command " + std::string(name) + ": " + e.what()});
  }
  if (!job) {
    reply(rejected(job.error().text));
    return;
  }
  if (command->runs == Runs::Main) {
    reply(run_job(*job, m_ctx));
    return;
  }
  // The reply travels with the task and comes back to the main thread; a
  // shared pointer keeps the one copy that answers.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  // The task reaches m_ctx through `this`, so the dispatcher and the context must outlive it.
  m_pool.submit([this, job = std::move(*job), shared_reply] {
    auto outcome = std::make_shared<Outcome>(run_job(job, m_ctx));
    if (m_ctx.shell) {
      m_ctx.shell->run_on_main([shared_reply, outcome] { (*shared_reply)(std::move(*outcome)); });
    } else {
      (*shared_reply)(std::move(*outcome));
    }
  });
}

void Dispatcher::call_with_text(std::string_view name, std::string_view args_text, Reply reply) {
  // Reports an unknown name ahead of bad text; call() builds the rejection.
  if (find_command(name) == nullptr) {
    call(name, Json::object(), std::move(reply));
    return;
  }
  if (!utf8::is_valid(args_text)) {
    reply(rejected("invalid arguments for command " + std::string(name) +
                   ": the text is not valid UTF-8"));
    return;
  }
  auto args = parse_strict_json(args_text);
  if (!args) {
    reply(rejected("invalid arguments for command " + std::string(name) + ": " + args.error()));
    return;
  }
  call(name, *args, std::move(reply));
}

}  // namespace pn::ipc
