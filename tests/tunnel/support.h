// Shared pieces of the tunnel service tests: the tunnel key, scripted
// message boxes, and the service's console output.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "../platform/support.h"
#include "model/usermodel.h"
#include "station.h"
#include "tunnel.h"

namespace tunneltest {

const std::string tunnelKey = std::string("System\\CurrentControlSet\\Services\\") + flavour::tunnelKeyName;

inline void setValue(const char* name, DWORD type, const void* data, DWORD length) {
  HKEY key;
  DWORD disposition;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, tunnelKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, type, (const BYTE*)data, length);
  RegCloseKey(key);
}
inline void setText(const char* name, const std::string& value) {
  setValue(name, REG_SZ, value.c_str(), (DWORD)value.size() + 1);
}
inline void setDword(const char* name, DWORD value) { setValue(name, REG_DWORD, &value, 4); }

// One message box as the service showed it.
struct Box {
  std::string text;
  std::string caption;
  UINT style;
};

// Answers message boxes from a script (OK when it runs out) and records
// them. onShow runs before each answer, on the service's thread.
struct ScriptedBoxes {
  std::mutex lock;
  std::vector<Box> shown;
  std::deque<int> answers;
  std::function<void(const Box&)> onShow;

  ScriptedBoxes() {
    usermodel::setMessageBoxAnswerer([this](const std::string& text, const std::string& caption, UINT style) {
      Box box{text, caption, style};
      std::function<void(const Box&)> hook;
      int answer = IDOK;
      {
        std::lock_guard<std::mutex> guard(lock);
        shown.push_back(box);
        if (!answers.empty()) {
          answer = answers.front();
          answers.pop_front();
        }
        hook = onShow;
      }
      if (hook) hook(box);
      return answer;
    });
  }
  ~ScriptedBoxes() { usermodel::setMessageBoxAnswerer(nullptr); }
  void script(std::initializer_list<int> list) {
    std::lock_guard<std::mutex> guard(lock);
    answers.assign(list.begin(), list.end());
  }
  std::vector<Box> boxes() {
    std::lock_guard<std::mutex> guard(lock);
    return shown;
  }
};

// Answers the service's dialogs from scripts, one script per dialog in
// order, and records what each dialog showed when it opened. A dialog with
// no script left is answered OK with what it shows.
struct ScriptedDialogs {
  struct Shown {
    int resourceId = 0;
    std::string caption;
    std::vector<usermodel::ControlView> controls;
    int x = 0, y = 0;
    bool topmost = false;
    std::string problem;  // a script step that did not apply

    const usermodel::ControlView* control(int id) const {
      for (const auto& c : controls) {
        if (c.id == id) return &c;
      }
      return nullptr;
    }
    std::string text(int id) const {
      const usermodel::ControlView* c = control(id);
      return c != nullptr ? c->text : "<no control>";
    }
  };

  std::mutex lock;
  std::deque<std::vector<std::string>> scripts;
  std::vector<Shown> shown;

  ScriptedDialogs() {
    usermodel::setDialogAnswerer([this](usermodel::LiveDialog* d) {
      Shown s;
      s.resourceId = usermodel::dialogResourceId(d);
      s.caption = usermodel::dialogCaption(d);
      s.controls = usermodel::dialogControlsAtOpen(d);
      usermodel::dialogPlacement(d, &s.x, &s.y, &s.topmost);
      std::vector<std::string> steps = {"press 1"};
      {
        std::lock_guard<std::mutex> guard(lock);
        if (!scripts.empty()) {
          steps = scripts.front();
          scripts.pop_front();
        }
      }
      usermodel::runDialogSteps(d, steps, &s.problem);
      std::lock_guard<std::mutex> guard(lock);
      shown.push_back(s);
    });
  }
  ~ScriptedDialogs() { usermodel::setDialogAnswerer(nullptr); }
  void script(std::initializer_list<std::vector<std::string>> list) {
    std::lock_guard<std::mutex> guard(lock);
    scripts.assign(list.begin(), list.end());
  }
  std::vector<Shown> dialogs() {
    std::lock_guard<std::mutex> guard(lock);
    return shown;
  }
};

// Waits up to timeoutMs for a condition, polling.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Opens a port on a thread of its own and waits up to boundMs for the open:
// the handle, or INVALID_HANDLE_VALUE when the open failed or had to be
// cancelled (then the test fails, naming what it waited for).
inline HANDLE openWithin(HANDLE (*open)(), int boundMs, const std::string& what) {
  struct Attempt {
    HANDLE (*open)();
    HANDLE handle;
  } attempt = {open, INVALID_HANDLE_VALUE};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        Attempt* a = static_cast<Attempt*>(p);
        a->handle = a->open();
        return 0;
      },
      &attempt, 0, nullptr);
  if (WaitForSingleObject(thread, (DWORD)boundMs) != WAIT_OBJECT_0) {
    ADD_FAILURE() << what << ": the open had not returned after " << boundMs << " ms";
    CancelSynchronousIo(thread);
    WaitForSingleObject(thread, INFINITE);
  }
  CloseHandle(thread);
  return attempt.handle;
}

// The service's console lines (standard output), captured for one test
// into a file that can be read at any time.
struct ConsoleCapture {
  std::string path;
  int saved = -1;
  ConsoleCapture() {
    char pattern[] = "/tmp/console-test-XXXXXX";
    int fd = mkstemp(pattern);
    path = pattern;
    std::fflush(stdout);
    saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  // The captured lines (gtest's own reports among them) go to the real
  // standard output at the end.
  ~ConsoleCapture() {
    std::string captured = text();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    unlink(path.c_str());
    std::fwrite(captured.data(), 1, captured.size(), stdout);
    std::fflush(stdout);
  }
  std::string text() const {
    std::fflush(stdout);
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
  }
  // Waits until the output holds `line` (`count` times).
  bool waitFor(const std::string& line, int count = 1, int timeoutMs = 5000) const {
    return eventually(
        [&] {
          std::string out = text();
          int found = 0;
          for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++found;
          return found >= count;
        },
        timeoutMs);
  }
};

// True when this test run's resolver cannot reach a name server, so that an
// unknown host is settled on this machine.
inline bool httpUnknownHostIsLocal() {
  const char* flag = std::getenv("LOOPBACK_RESOLVER");
  return flag != nullptr && std::string(flag) == "1";
}

}  // namespace tunneltest
