// Several ports on Windows: each child is this program (by the system's own
// name for it, never a search of PATH) started with CreateProcessW in a
// console process group of its own (in a console without a window when this
// process has no console at all), its stdout a pipe that a reader thread of
// its own splits into lines. The readers and the console handler hand what
// they have to the parent's thread through one queue; the parent's thread
// alone shows the lines (ChildrenView), waits for the children and picks the
// worst exit code.
//
// Quit requests: a child in a group of its own does not take the console's
// Ctrl+C, so the console handler here hands each Ctrl+C on once to each
// running child, as a CTRL_BREAK_EVENT to its group, which the child's quit
// listener answers as it answers its own Ctrl+C. A Ctrl+Break and the
// console's close reach every process of the console by themselves, children
// included: handed on as well, each would count twice in a child, which
// would then quit in the middle of an update.
#include "cli/children.h"

#include "base/quote_argument.h"
#include "cli/children_args.h"
#include "cli/children_view.h"
#include "cli/console.h"
#include "cli/exit_codes.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

// How long a console close waits for the children to end: Windows ends this
// process once the handler returns.
constexpr DWORD CLOSE_WAIT_MS = 30000;

struct Message {
    enum Kind { LINE, END, QUIT } kind;
    std::size_t child = 0;
    std::string text;
};

// What the readers and the console handler hand to the parent's thread.
class Queue {
public:
    void Push(Message message)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            messages_.push_back(std::move(message));
        }
        ready_.notify_one();
    }
    Message Pop()
    {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [this] { return !messages_.empty(); });
        Message message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Message> messages_;
};

// The one queue of the parent's thread. The console handler runs on a thread
// of the system's, at any time: it finds the queue here, while RunChildren
// listens (`listening`).
Queue queue;
std::atomic<bool> listening{false};
HANDLE childrenEnded = nullptr; // set once every child has ended

BOOL WINAPI OnParentConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (listening && event == CTRL_C_EVENT)
            queue.Push({Message::QUIT, 0, {}});
        if (event == CTRL_CLOSE_EVENT && childrenEnded)
            ::WaitForSingleObject(childrenEnded, CLOSE_WAIT_MS);
        return TRUE;
    default:
        return FALSE;
    }
}

struct Child {
    PROCESS_INFORMATION process{};
    HANDLE out = nullptr; // read end of its stdout
    std::thread reader;
    bool running = false;
};

std::wstring Wide(const std::string& text)
{
    if (text.empty())
        return {};
    // The arguments came in the ANSI code page (main's argv).
    const int length =
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string ErrorText(DWORD error)
{
    char text[64];
    std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(error));
    return text;
}

// Reads one child's stdout to its end, a line at a time (the C run-time
// writes "\r\n" to a pipe).
void ReadLines(HANDLE out, std::size_t child)
{
    std::string pending;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(out, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        pending.append(buffer, n);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            queue.Push({Message::LINE, child, std::move(line)});
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) // a last line without its end
        queue.Push({Message::LINE, child, std::move(pending)});
    queue.Push({Message::END, child, {}});
}

// Starts `program` with `args`, its stdout a new pipe, its stdin and stderr
// this process's own. Only the pipe's write end and those two are inherited.
bool Spawn(const std::wstring& program, const std::vector<std::string>& args, HANDLE in, HANDLE err,
           Child& child, DWORD& error)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        error = ::GetLastError();
        return false;
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::wstring line = QuoteArgument(program);
    for (const std::string& a : args)
        line += L' ' + QuoteArgument(Wide(a));

    // Only these handles go to the child, whatever else is inheritable.
    HANDLE handles[3];
    DWORD count = 0;
    handles[count++] = writeEnd;
    if (in)
        handles[count++] = in;
    if (err && err != in)
        handles[count++] = err;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    const bool listed = ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                        ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                    count * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = err;
    DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    // A parent without a console (started by a scheduled task or a service)
    // would have the system give each child a console window of its own; the
    // children get a console without a window instead. A parent with a
    // console, even one without a window, has its children share it (and its
    // quit requests): a windowless console of their own would cut them off.
    if (::GetConsoleWindow() == nullptr && ::GetConsoleCP() == 0)
        flags |= CREATE_NO_WINDOW;
    if (listed) {
        startup.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    const BOOL made = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                       nullptr, &startup.StartupInfo, &child.process);
    error = made ? 0 : ::GetLastError();
    if (listed)
        ::DeleteProcThreadAttributeList(list);
    ::CloseHandle(writeEnd); // the child's alone now: its end is the pipe's end
    if (!made) {
        ::CloseHandle(readEnd);
        return false;
    }
    ::CloseHandle(child.process.hThread);
    child.process.hThread = nullptr;
    child.out = readEnd;
    child.running = true;
    return true;
}

// A child's exit code as the parent counts it: one of the program's own, or
// (a crash, an end forced by the system) an interruption.
int CodeOf(DWORD code) { return code <= 255 ? static_cast<int>(code) : CLI_EXIT_INTERRUPTED; }

// An inheritable copy of one of this process's standard handles, or null.
HANDLE InheritableCopy(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

} // namespace

int RunChildren(const CliOptions& options)
{
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) {
            std::fprintf(stderr, "cannot tell where this program is: %s\n",
                         ErrorText(::GetLastError()).c_str());
            return CLI_EXIT_USAGE;
        }
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }

    PrepareConsole();
    ChildrenView view(stdout, options.ports, options.json, IsTerminal(stdout));
    childrenEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listening = true;
    if (!::SetConsoleCtrlHandler(OnParentConsoleEvent, TRUE))
        std::fprintf(stderr, "cannot listen for quit requests: %s\n", ErrorText(::GetLastError()).c_str());

    const HANDLE in = InheritableCopy(STD_INPUT_HANDLE);
    const HANDLE err = InheritableCopy(STD_ERROR_HANDLE);
    std::vector<std::unique_ptr<Child>> children;
    int exitCode = CLI_EXIT_SUCCESS;
    std::size_t running = 0;
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        children.push_back(std::make_unique<Child>());
        Child& child = *children.back();
        DWORD error = 0;
        if (!Spawn(program, ChildArguments(options, options.ports[i]), in, err, child, error)) {
            std::fprintf(stderr, "cannot start the update on %s: %s\n", options.ports[i].c_str(),
                         ErrorText(error).c_str());
            view.OnExit(i, CLI_EXIT_USAGE);
            exitCode = WorseExitCode(exitCode, CLI_EXIT_USAGE);
            continue;
        }
        child.reader = std::thread(ReadLines, child.out, i);
        ++running;
    }
    if (in)
        ::CloseHandle(in);
    if (err)
        ::CloseHandle(err);

    while (running > 0) {
        Message message = queue.Pop();
        switch (message.kind) {
        case Message::QUIT:
            for (std::size_t i = 0; i < children.size(); ++i)
                if (children[i]->running &&
                    !::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, children[i]->process.dwProcessId))
                    std::fprintf(stderr, "cannot hand the quit request on to the update on %s: %s\n",
                                 options.ports[i].c_str(), ErrorText(::GetLastError()).c_str());
            break;
        case Message::LINE:
            view.OnLine(message.child, message.text);
            break;
        case Message::END: {
            // Its output ended: the child has ended, or is about to.
            Child& child = *children[message.child];
            child.reader.join();
            ::CloseHandle(child.out);
            child.out = nullptr;
            ::WaitForSingleObject(child.process.hProcess, INFINITE);
            DWORD code = CLI_EXIT_INTERRUPTED;
            ::GetExitCodeProcess(child.process.hProcess, &code);
            ::CloseHandle(child.process.hProcess);
            child.running = false;
            --running;
            exitCode = WorseExitCode(exitCode, view.OnExit(message.child, CodeOf(code)));
            break;
        }
        }
    }
    view.Summary();
    ::SetConsoleCtrlHandler(OnParentConsoleEvent, FALSE);
    listening = false;
    ::SetEvent(childrenEnded);
    return exitCode;
}
