#include "lib/run_app.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app_context/app_context.h"
#include "base/data_root.h"
#include "base/memory.h"
#include "commands/dispatcher.h"
#include "commands/redaction_commands.h"
#include "lib/desktop_shell.h"
#include "lib/self_test.h"
#include "lib/shell_logic.h"
#include "platform/single_instance.h"

namespace tr {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr int kContextPanicStatus = 101;
constexpr int kFatalStatus = 1;
// How long a later start's request waits for the event loop to show the
// window (within the later start's own 5 s).
constexpr auto kShowWait = std::chrono::seconds(3);

struct ContextJob {
  std::optional<app_context::AppContext> context;
  std::string failure;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    Result<app_context::AppContext> ctx = app_context::get_app_context();
    if (ctx.ok()) {
      job->context = std::move(ctx).value();
    } else {
      job->failure = ctx.error();
    }
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack
// and waits for it. Exits the process on failure.
app_context::AppContext create_context_or_exit() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextThreadStack) != 0 ||
      pthread_create(&thread, &attr, &build_context, &job) != 0) {
    std::fputs("fatal: unable to create thread with 8MiB stack\n", stderr);
    std::exit(kFatalStatus);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context panicked during its creation: %s\n",
                 job.failure.c_str());
    std::exit(kContextPanicStatus);
  }
  return std::move(*job.context);
}

}  // namespace

int run_app(int argc, char** argv) {
  commands::prepare_models_at_start();
  keep_freed_memory_for_reuse();
  // One window per data folder: a later start brings the running window
  // forward and ends here, before it opens a display.
  std::unique_ptr<platform::SingleInstance> instance;
  if (Result<std::filesystem::path> data = ensure_data_root_dir(); data.ok()) {
    platform::SingleInstance::Claim claim = platform::SingleInstance::claim(*data);
    using Outcome = platform::SingleInstance::Claim::Outcome;
    switch (claim.outcome) {
      case Outcome::kFirst:
        instance = std::move(claim.instance);
        break;
      case Outcome::kAskedRunning:
        std::fputs("the program already runs with this data folder; its window was brought forward\n", stderr);
        return 0;
      case Outcome::kRunningNoAnswer:
        std::fprintf(stderr,
                     "fatal: a window of the program is running with this data folder but is not answering: %s\n",
                     claim.error.c_str());
        return kFatalStatus;
      case Outcome::kUnavailable:
        // Without the lock the program still runs, as before there was one.
        std::fprintf(stderr, "warning: cannot claim the data folder: %s\n", claim.error.c_str());
        break;
    }
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("fatal: running the application failed: cannot open the display\n", stderr);
    return kFatalStatus;
  }
  app_context::AppContext context = create_context_or_exit();

  shell::DesktopShell desktop(std::move(context));
  commands::Dispatcher dispatcher(desktop.platform(), app_context::program_update_config());
  desktop.set_command_handler([&dispatcher](std::string_view name, std::string_view args,
                                            std::function<void(shell::PageReply)> reply) {
    dispatcher.invoke(name, args, [reply = std::move(reply)](commands::CommandReply r) {
      reply(shell::PageReply{r.ok, std::move(r.body)});
    });
  });

  platform::Platform services = desktop.platform();
  Status built = desktop.build([&services](shell::TrayHost& tray) -> Status {
    Status s = shell::setup_tray(tray, services);
    if (!s.ok()) return Error("setup hook: " + s.error());
    return s;
  });
  if (!built.ok()) {
    std::fprintf(stderr, "fatal: running the application failed: %s\n", built.error().c_str());
    return kFatalStatus;
  }
  if (const char* out = std::getenv("TR_SELF_TEST_OUT"); out != nullptr && *out != '\0') {
    shell::start_self_test(desktop, services, out);
  }

  if (instance) {
    // A later start hears that the window came forward once the event loop
    // has shown it: a window that does not answer is not reported as shown.
    platform::WindowControl* window = services.window;
    instance->listen([window] {
      auto shown = std::make_shared<std::promise<void>>();
      std::future<void> done = shown->get_future();
      shell::post_to_main([window, shown] {
        window->show_main_window();
        shown->set_value();
      });
      return done.wait_for(kShowWait) == std::future_status::ready;
    });
  }

  int status = desktop.run();
  instance.reset();
  // A command still running on the worker (a long redaction, or one waiting
  // for the finished event loop) must not hold the exit up.
  if (desktop.commands_running()) {
    std::fflush(nullptr);
    _exit(status);
  }
  return status;
}

}  // namespace tr
