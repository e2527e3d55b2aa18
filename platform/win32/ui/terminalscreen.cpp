/*
 * Takes the terminal for a curses dialog and gives it back. openScreen points fd 1 at a pipe that
 * a collector thread drains into Screen::kept, and builds a curses screen on copies of the
 * terminal's output and input. closeScreen undoes this in reverse and then writes out what was
 * kept. draw and drawBox paint a centred frame on whichever curses screen is current, and readKey
 * turns curses codes into Key values, using a poll of the input to tell a time-out from a terminal
 * that hung up. The order is openScreen, then any number of draws and key reads, then closeScreen.
 */
#include "terminalscreen.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

namespace tui {

struct Screen {
  SCREEN* curses = nullptr;
  // Streams on duplicates of the terminal's output and of standard input, so closing them with
  // fclose leaves both the saved descriptor and fd 0 open.
  FILE* terminalOut = nullptr;
  FILE* terminalIn = nullptr;
  int savedStdout = -1;  // the terminal, while fd 1 goes to the pipe
  int pipeRead = -1;
  std::thread collector;
  std::string kept;      // what the process wrote meanwhile
};

namespace {

// Drains the pipe until every writing end is closed (read answers 0) or a read fails. kept is
// written here without a lock, and closeScreen reads it only after joining this thread.
void collect(Screen* s) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(s->pipeRead, buffer, sizeof buffer);
    if (n <= 0) return;
    s->kept.append(buffer, (size_t)n);
  }
}

}  // namespace

Screen* openScreen() {
  // Curses needs a terminal on both sides. With either side redirected, the caller gets no screen.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return nullptr;
  Screen* s = new Screen;
  // Output already buffered in stdout reaches the terminal now, before fd 1 is pointed at the
  // pipe.
  std::fflush(stdout);
  s->savedStdout = ::dup(STDOUT_FILENO);
  int fds[2];
  // Close-on-exec keeps the pipe out of child processes. A child holding the writing end would
  // keep collect from ever reaching the pipe's end.
  if (s->savedStdout < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
    if (s->savedStdout >= 0) ::close(s->savedStdout);
    delete s;
    return nullptr;
  }
  // Curses writes through its own copy of the terminal, because fd 1 is about to become the pipe.
  s->terminalOut = ::fdopen(::dup(s->savedStdout), "w");
  s->terminalIn = ::fdopen(::dup(STDIN_FILENO), "r");
  s->curses = s->terminalOut != nullptr && s->terminalIn != nullptr ? newterm(nullptr, s->terminalOut, s->terminalIn)
                                                                     : nullptr;
  // Nothing has been redirected yet, so a failure only closes what was made here.
  if (s->curses == nullptr) {
    if (s->terminalOut != nullptr) std::fclose(s->terminalOut);
    if (s->terminalIn != nullptr) std::fclose(s->terminalIn);
    ::close(s->savedStdout);
    ::close(fds[0]);
    ::close(fds[1]);
    delete s;
    return nullptr;
  }
  // Console lines go to the pipe from now on, and are kept.
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  s->pipeRead = fds[0];
  s->collector = std::thread(collect, s);
  // Makes this screen the one that the curses calls here and in draw, drawBox and readKey act on.
  set_term(s->curses);
  // Keys arrive one at a time and are not echoed. Under nonl, Enter arrives as '\r', which readKey
  // takes as Enter.
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // After an Esc, curses waits this many milliseconds for the rest of an escape sequence before
  // answering with Esc alone.
  set_escdelay(25);  // Esc alone is Cancel, at once
  timeout(100);      // a key read ends now and then: a dialog may be ended from elsewhere
  return s;
}

// Curses goes first, so the terminal's modes are restored while its streams are still open.
// Standard output comes next, then the replay.
void closeScreen(Screen* s) {
  endwin();
  delscreen(s->curses);
  std::fclose(s->terminalOut);
  std::fclose(s->terminalIn);
  // What stdout still buffers goes into the pipe, and so into kept, before fd 1 is pointed back at
  // the terminal.
  std::fflush(stdout);
  ::dup2(s->savedStdout, STDOUT_FILENO);  // closes the pipe's writing end
  ::close(s->savedStdout);
  // Returns only once the dup2 above has closed the pipe's last writing end and collect has read
  // to the end.
  s->collector.join();
  ::close(s->pipeRead);
  // Output written while the dialog was up comes out now, in the order it was written.
  if (!s->kept.empty()) {
    ssize_t ignored = ::write(STDOUT_FILENO, s->kept.data(), s->kept.size());
    (void)ignored;
  }
  delete s;
}

// A frame around rows x columns cells, with the caption in its top edge.
static void drawFrame(int top, int left, int rows, int columns, const std::string& caption) {
  // The frame takes rows + 2 lines and columns + 2 cells. Its inner area starts one line below top
  // and one cell right of left.
  mvaddch(top, left, ACS_ULCORNER);
  mvhline(top, left + 1, ACS_HLINE, columns);
  mvaddch(top, left + columns + 1, ACS_URCORNER);
  for (int r = 1; r <= rows; ++r) {
    mvaddch(top + r, left, ACS_VLINE);
    mvaddch(top + r, left + columns + 1, ACS_VLINE);
  }
  mvaddch(top + rows + 1, left, ACS_LLCORNER);
  mvhline(top + rows + 1, left + 1, ACS_HLINE, columns);
  mvaddch(top + rows + 1, left + columns + 1, ACS_LRCORNER);
  attron(A_BOLD);
  // The caption is padded with a space on each side and cut to columns - 2 characters, so it stays
  // inside the corners.
  mvaddnstr(top, left + 2, (" " + caption + " ").c_str(), columns - 2);
  attroff(A_BOLD);
}

// Repaints the whole dialog on the current curses screen; the Screen argument is not used.
void draw(Screen*, const std::string& caption, int rows, int columns, const std::vector<Item>& items, int cursorRow,
          int cursorColumn) {
  erase();
  // The frame and its border are centred: 24 lines and 10 rows give top = (24 - 12) / 2 = 6. On a
  // terminal smaller than the dialog, the frame is pinned to the top left.
  int top = (LINES - rows - 2) / 2;
  int left = (COLS - columns - 2) / 2;
  if (top < 0) top = 0;
  if (left < 0) left = 0;
  drawFrame(top, left, rows, columns, caption);

  for (const Item& item : items) {
    int y = top + 1 + item.row;
    int x = left + 1 + item.column;
    std::string text;
    switch (item.kind) {
      case ItemKind::Label: text = item.text; break;
      case ItemKind::Edit: text = item.text; break;
      case ItemKind::Password: text = std::string(item.text.size(), '*'); break;
      case ItemKind::CheckBox: text = std::string(item.checked ? "[x] " : "[ ] ") + item.text; break;
      case ItemKind::Button: text = "< " + item.text + " >"; break;
      case ItemKind::DefaultButton: text = "<[" + item.text + "]>"; break;
      case ItemKind::List: text = item.text; break;
      case ItemKind::Tabs: break;
    }
    // Each tab takes its label, four cells and one cell of gap. The selected tab is bracketed and
    // bold, and also reversed when the strip has the focus. A line of width cells under the strip
    // divides it from the page.
    if (item.kind == ItemKind::Tabs) {
      int at = x;
      for (size_t i = 0; i < item.tabs.size(); ++i) {
        bool selected = (int)i == item.selected;
        std::string tab = selected ? "[ " + item.tabs[i] + " ]" : "  " + item.tabs[i] + "  ";
        if (selected) attron(A_BOLD);
        if (selected && item.focused) attron(A_REVERSE);
        mvaddstr(y, at, tab.c_str());
        if (selected && item.focused) attroff(A_REVERSE);
        if (selected) attroff(A_BOLD);
        at += (int)tab.size() + 1;
      }
      mvhline(y + 1, x, ACS_HLINE, item.width);
      continue;
    }
    bool field = item.kind == ItemKind::Edit || item.kind == ItemKind::Password || item.kind == ItemKind::List;
    // Edits, passwords and lists are padded to a fixed width and underlined, so an empty field
    // still shows. A list keeps two cells for its " v".
    if (field) {
      int width = item.width - (item.kind == ItemKind::List ? 2 : 0);
      // An edit shows its end when the text is longer than the field.
      if ((int)text.size() > width) text = text.substr(text.size() - (size_t)width);
      text.resize((size_t)width, ' ');
      if (item.kind == ItemKind::List) text += " v";
      attron(A_UNDERLINE);
    }
    if (item.focused) attron(A_REVERSE);
    mvaddstr(y, x, text.c_str());
    if (item.focused) attroff(A_REVERSE);
    if (field) attroff(A_UNDERLINE);
  }
  mvaddstr(top + rows + 1, left + 2, " Tab: next  Enter: OK  Esc: Cancel  Left/Right: tabs ");
  if (cursorRow >= 0) {
    curs_set(1);
    move(top + 1 + cursorRow, left + 1 + cursorColumn);
  } else {
    curs_set(0);
  }
  refresh();
}

// Nothing is erased first, so the dialog stays visible around the box.
void drawBox(Screen*, const std::string& caption, const std::string& text, const std::vector<std::string>& buttons,
             int focused) {
  std::vector<std::string> lines;
  // Splits on '\n'. The <= keeps one line for empty text, and an empty last line after a trailing
  // newline: "a\nb\n" gives "a", "b", "".
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::string row;
  for (size_t i = 0; i < buttons.size(); ++i) row += (i > 0 ? "  " : "") + ("< " + buttons[i] + " >");
  // The box is as wide as its widest part (the caption, a text line or the button row) plus four
  // cells of margin. It is never wider than the terminal less the two border cells.
  int columns = (int)caption.size() + 4;
  for (const std::string& line : lines) columns = std::max(columns, (int)line.size() + 4);
  columns = std::min(std::max(columns, (int)row.size() + 4), COLS > 2 ? COLS - 2 : 1);
  // Four rows beyond the text: a blank row above it, then below it a blank row, the button row and
  // another blank row.
  int rows = (int)lines.size() + 4;
  int top = std::max((LINES - rows - 2) / 2, 0);
  int left = std::max((COLS - columns - 2) / 2, 0);
  // Blanks the box's whole area, border included, over what the dialog drew there.
  for (int r = 0; r < rows + 2; ++r) mvhline(top + r, left, ' ', columns + 2);
  drawFrame(top, left, rows, columns, caption);
  for (size_t i = 0; i < lines.size(); ++i) mvaddnstr(top + 2 + (int)i, left + 3, lines[i].c_str(), columns - 4);
  // The button row is centred in the inner width. Each button then moves x on by its width plus
  // the two-space gap that was used to measure the row.
  int x = left + 1 + (columns - (int)row.size()) / 2;
  for (size_t i = 0; i < buttons.size(); ++i) {
    std::string button = "< " + buttons[i] + " >";
    if ((int)i == focused) attron(A_REVERSE);
    mvaddstr(top + rows - 1, x, button.c_str());
    if ((int)i == focused) attroff(A_REVERSE);
    x += (int)button.size() + 2;
  }
  curs_set(0);
  refresh();
}

// Waits no longer than the 100 ms time-out that openScreen set.
Key readKey(Screen* s, int* character) {
  int c = getch();
  *character = 0;
  if (c == ERR) {
    // The wait's end, or a terminal that has gone (its input hung up).
    pollfd p = {fileno(s->terminalIn), POLLIN, 0};
    // A poll with no wait tells a hang-up or an error on the input apart from a plain time-out.
    bool gone = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    return gone ? Key::Gone : Key::None;
  }
  switch (c) {
    case '\t': return Key::Tab;
    case KEY_BTAB: return Key::BackTab;
    case '\r':
    case '\n':
    case KEY_ENTER: return Key::Enter;
    case 27: return Key::Escape;
    // Backspace may come as KEY_BACKSPACE, as DEL (127) or as Ctrl-H (8); all three edit the same
    // way.
    case KEY_BACKSPACE:
    case 127:
    case 8: return Key::Backspace;
    case KEY_UP: return Key::Up;
    case KEY_DOWN: return Key::Down;
    case KEY_LEFT: return Key::Left;
    case KEY_RIGHT: return Key::Right;
    case ' ': *character = ' '; return Key::Space;
    default:
      // Codes 32 to 255 come back as typed characters, so bytes above 127 pass through. Other
      // control codes and unmapped KEY_ codes are Other.
      if (c >= 32 && c < 256) {
        *character = c;
        return Key::Character;
      }
      return Key::Other;
  }
}

}  // namespace tui
