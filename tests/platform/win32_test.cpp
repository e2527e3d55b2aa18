// The Win32 subset without a driver: events, waits, threads, SearchPath,
// the console key read and the service dispatcher.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "../support/terminalmode.h"
#include "support.h"

namespace {

TEST(Events, ManualAndAutoResetAndWaitResults) {
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // the wait took the signal
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(ResetEvent(manual));
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(manual, 50), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount() - start, 45u);

  HANDLE both[] = {manual, automatic};
  SetEvent(automatic);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);

  CloseHandle(manual);
  CloseHandle(automatic);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(manual));
  EXPECT_FALSE(SetEvent(nullptr));
}

TEST(Events, CreatingAnExistingNameReturnsTheSameEvent) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "DormestOpen");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, "DormestOpen");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);
  SetEvent(second);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, "DormestOpen");
  EXPECT_NE(opened, nullptr);
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(opened);
  // With every handle closed the name is gone.
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "DormestOpen"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(Events, AWaitingThreadWakesWhenSignalled) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> result{0};
  std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
  Sleep(10);
  SetEvent(event);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  CloseHandle(event);
}

// A wait for all of several objects ends at its deadline when one of them
// stays unsignalled, though the others are signalled all along.
TEST(Events, AWaitForAllTimesOutWhileOneStaysUnsignalled) {
  HANDLE set = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE unset = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[] = {set, unset};
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForMultipleObjects(2, both, TRUE, 50); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (result.load() == WAIT_FAILED && std::chrono::steady_clock::now() < deadline) Sleep(10);
  SetEvent(unset);  // a wait still running past its deadline would take it now
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
  CloseHandle(set);
  CloseHandle(unset);
}

// A signal's wake-up is delivered after the signaller lets the dispatcher
// go: a hand-off back and forth loses none of them, and threads that wait
// briefly and end, under a stream of signals, hand their waiter on to the
// next thread without a wake-up going astray or a wait hanging.
TEST(Events, WakeUpsAfterTheSignalAreNeverLostNorLeftDangling) {
  HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> lost{0};
  std::thread partner([&] {
    for (int i = 0; i < 20000; ++i) {
      if (WaitForSingleObject(ping, 10000) != WAIT_OBJECT_0) ++lost;
      SetEvent(pong);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    SetEvent(ping);
    if (WaitForSingleObject(pong, 10000) != WAIT_OBJECT_0) ++lost;
  }
  partner.join();
  EXPECT_EQ(lost.load(), 0);

  std::atomic<bool> stop{false};
  std::thread signaller([&] {
    while (!stop) SetEvent(ping);
  });
  for (int round = 0; round < 200; ++round) {
    std::thread shortLived([&] { WaitForSingleObject(ping, 1); });
    shortLived.join();
  }
  stop = true;
  signaller.join();
  CloseHandle(ping);
  CloseHandle(pong);
}

struct ThreadInput {
  DWORD value;
  DWORD ownId;  // as the thread sees it
};

DWORD WINAPI threadBody(LPVOID parameter) {
  SetLastError(1234);  // each thread has its own last error
  ThreadInput* input = static_cast<ThreadInput*>(parameter);
  input->ownId = GetCurrentThreadId();
  return input->value + 1;
}

TEST(Threads, RunTheirBodyAndSignalTheirHandleWithTheExitCode) {
  SetLastError(55);
  ThreadInput input = {41, 0};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, threadBody, &input, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(input.ownId, id) << "the id CreateThread gave is the one the thread has";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(GetLastError(), 55u);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(FileSearch, FindsAFileInTheCurrentDirectory) {
  char directory[] = "/tmp/searchpath-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  std::string file = std::string(directory) + "/broxConfig.txt";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(directory), 0);

  char found[128];
  char* part = nullptr;
  DWORD n = SearchPathA(nullptr, "broxConfig.txt", nullptr, sizeof found, found, &part);
  EXPECT_EQ(n, file.size());
  EXPECT_EQ(std::string(found), file);
  EXPECT_STREQ(part, "broxConfig.txt");
  // Too small a buffer: the size needed, terminator included.
  EXPECT_EQ(SearchPathA(nullptr, "broxConfig.txt", nullptr, 4, found, &part), file.size() + 1);
  EXPECT_EQ(SearchPathA(nullptr, "noSuchFile.txt", nullptr, sizeof found, found, &part), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(chdir(previous), 0);
  unlink(file.c_str());
  rmdir(directory);
}

TEST(HostFiles, AreWrittenAndReadThroughTheFileCalls) {
  char path[] = "/tmp/hostfile-XXXXXX";
  close(mkstemp(path));
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "entry\n", 6, &n, nullptr));
  EXPECT_EQ(n, 6u);
  CloseHandle(h);
  h = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  char buffer[64];
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "entry\n");
  CloseHandle(h);
  unlink(path);
  EXPECT_EQ(CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(Console, GetchReadsOneKeyFromStandardInput) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  int savedInput = dup(STDIN_FILENO);
  dup2(pipeEnds[0], STDIN_FILENO);
  ASSERT_EQ(write(pipeEnds[1], "xy", 2), 2);
  close(pipeEnds[1]);
  EXPECT_EQ(_getch(), 'x');
  EXPECT_EQ(_getch(), 'y');
  // The end of the input is no key: _getch waits for the stop signal.
  std::atomic<bool> signalSent{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    signalSent = true;
    kill(getpid(), SIGTERM);
  });
  EXPECT_EQ(_getch(), 0x03);
  EXPECT_TRUE(signalSent);
  stopper.join();
  // The handler is gone with the wait: a later SIGTERM is not taken for a key.
  struct sigaction now;
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  close(pipeEnds[0]);
}

// On a terminal _getch keeps the terminal raw for its whole wait, also
// between two of its looks (a key typed then would be echoed and held for
// Enter); a prompt that takes the input gets the terminal as _getch found
// it, and its line is not taken for a key; the wait's end leaves the
// terminal as it was.
TEST(Console, OnATerminalTheKeyWaitStaysRawAndAPromptGetsTheTerminalAsItWas) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  int savedInput = dup(STDIN_FILENO);
  dup2(terminal, STDIN_FILENO);
  auto lineMode = [&] { return terminalmode::lineMode(terminal); };
  const tcflag_t asItWas = ICANON | ECHO;  // a new terminal's
  ASSERT_EQ(lineMode(), asItWas);

  std::atomic<int> key{-1};
  std::thread waiter([&] { key = _getch(); });
  ASSERT_TRUE(terminalmode::waitForKeyMode(terminal));
  // Looked at as often as can be over twenty of its looks.
  int lineModeSeen = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (std::chrono::steady_clock::now() < until) lineModeSeen += lineMode() != 0;
  EXPECT_EQ(lineModeSeen, 0);

  usermodel::lockConsoleInput();
  EXPECT_EQ(lineMode(), asItWas);
  ASSERT_EQ(write(master, "a\n", 2), 2);
  char line[8] = {};
  EXPECT_EQ(read(STDIN_FILENO, line, sizeof line), 2);
  EXPECT_STREQ(line, "a\n");
  usermodel::unlockConsoleInput();

  ASSERT_TRUE(terminalmode::waitForKeyMode(terminal));
  ASSERT_EQ(write(master, "k", 1), 1);
  waiter.join();
  EXPECT_EQ(key.load(), 'k');
  EXPECT_EQ(lineMode(), asItWas);
  // The prompt's line was echoed, the key was not.
  std::string shown;
  pollfd p = {master, POLLIN, 0};
  char buffer[64];
  while (poll(&p, 1, 100) > 0) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, (size_t)n);
  }
  EXPECT_EQ(shown, "a\r\n");

  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  close(terminal);
  close(master);
}

void WINAPI unusedServiceMain(DWORD, LPSTR*) {}

TEST(MessageBoxes, AnInstalledAnswererSeesTheBoxAndAnswersIt) {
  std::string text, caption;
  UINT style = 0;
  usermodel::setMessageBoxAnswerer([&](const std::string& t, const std::string& c, UINT s) {
    text = t;
    caption = c;
    style = s;
    return IDRETRY;
  });
  EXPECT_EQ(MessageBoxA(nullptr, "two\nlines", "Title", MB_SYSTEMMODAL | MB_ICONERROR | MB_RETRYCANCEL), IDRETRY);
  EXPECT_EQ(text, "two\nlines");
  EXPECT_EQ(caption, "Title");
  EXPECT_EQ(style, 0x1015u);
  usermodel::setMessageBoxAnswerer(nullptr);
}

TEST(MessageBoxes, WithoutATerminalTheHeadlessPolicyAnswers) {
  struct Case {
    UINT style;
    int answer;
  };
  const Case cases[] = {{MB_OK, IDOK},         {MB_OKCANCEL, IDCANCEL}, {MB_RETRYCANCEL, IDCANCEL},
                        {MB_YESNO, IDNO},      {MB_YESNOCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT}};
  for (const Case& c : cases) EXPECT_EQ(usermodel::headlessAnswer(c.style | MB_ICONERROR), c.answer) << c.style;

  // Standard input from /dev/null is no terminal: the box is logged and answered.
  int saved = dup(STDIN_FILENO);
  int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  close(null);
  testing::internal::CaptureStderr();
  int retryCancel = MessageBoxA(nullptr, "Unknown host.", "Caption", 0x1015);
  int okOnly = MessageBoxA(nullptr, "Unknown host.", "Caption", 0x1010);
  std::string logged = testing::internal::GetCapturedStderr();
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(retryCancel, IDCANCEL);
  EXPECT_EQ(okOnly, IDOK);
  EXPECT_NE(logged.find("message box \"Caption\" (style 0x1015), answered Cancel: Unknown host."), std::string::npos)
      << logged;
}

TEST(Services, TheDispatcherReturnsAtOnceWithoutAServiceManager) {
  unsetenv("QUENMAR_SERVICE_MANAGER");
  SERVICE_TABLE_ENTRYA table[] = {{(LPSTR) "Quenmar Virtual Serial", unusedServiceMain}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_EQ(RegisterServiceCtrlHandlerA("Quenmar Virtual Serial", nullptr), nullptr);
}

SERVICE_STATUS_HANDLE statusHandle = nullptr;
void WINAPI stopHandler(DWORD control) {
  if (control != SERVICE_CONTROL_STOP) return;
  SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  SetServiceStatus(statusHandle, &status);
}
void WINAPI runningServiceMain(DWORD, LPSTR*) {
  statusHandle = RegisterServiceCtrlHandlerA("Quenmar Virtual Serial", stopHandler);
  SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  SetServiceStatus(statusHandle, &status);
  kill(getpid(), SIGTERM);  // the service manager asks for a stop
}

TEST(Services, UnderTheServiceManagerAStopSignalReachesTheHandler) {
  char log[] = "/tmp/service-log-XXXXXX";
  close(mkstemp(log));
  setenv("QUENMAR_SERVICE_MANAGER", "1", 1);
  setenv("QUENMAR_SERVICE_LOG", log, 1);
  SERVICE_TABLE_ENTRYA table[] = {{(LPSTR) "Quenmar Virtual Serial", runningServiceMain}, {nullptr, nullptr}};
  EXPECT_TRUE(StartServiceCtrlDispatcherA(table));
  unsetenv("QUENMAR_SERVICE_MANAGER");
  unsetenv("QUENMAR_SERVICE_LOG");
  char text[512] = {};
  int fd = open(log, O_RDONLY);
  ASSERT_GT(read(fd, text, sizeof text - 1), 0);
  close(fd);
  unlink(log);
  EXPECT_STREQ(text,
               "service Quenmar Virtual Serial: state=4 accepted=1 win32exit=0 specificexit=0 checkpoint=0 "
               "waithint=0 type=0x10\n"
               "service Quenmar Virtual Serial: state=1 accepted=0 win32exit=0 specificexit=0 checkpoint=0 "
               "waithint=0 type=0x10\n");
}

}  // namespace
