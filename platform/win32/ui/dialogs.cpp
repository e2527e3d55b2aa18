// Dialog boxes: DialogBoxParamA builds the dialog and its controls from the
// template, sends WM_INITDIALOG to the product's procedure, lets the
// answerer drive it, and returns what EndDialog was given. The control
// messages and the dialog functions of the Win32 API work on that state.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "../win32.h"
#include "dialog.h"

namespace {

using ui::Control;
using ui::ControlKind;
using usermodel::LiveDialog;

// The desktop window is never in the live set: dialogOf refuses it, and IsWindow and GetClientRect
// treat it apart.
ModelWindow desktop;

// Windows alive now, so that a stale handle is refused, not followed.
std::mutex windowLock;
// Made once and never freed, so the set is still there for window calls made while statics are
// being destroyed.
std::set<ModelWindow*>& liveWindows() {
  static auto* w = new std::set<ModelWindow*>;
  return *w;
}

// Only the pointer value is looked up; nothing is read through it, so a freed window is refused
// rather than read.
bool alive(HWND window) {
  std::lock_guard<std::mutex> lock(windowLock);
  return liveWindows().count(window) != 0;
}

// Null, the desktop and any window no longer live all give null. Otherwise it gives the dialog
// itself, or the dialog or page that a control belongs to.
LiveDialog* dialogOf(HWND window) {
  if (window == nullptr || window == &desktop || !alive(window)) return nullptr;
  return window->dialog;
}

// The index stored in the control's window is its position in its dialog's controls.
Control* controlOf(HWND window) {
  LiveDialog* d = dialogOf(window);
  if (d == nullptr || window->kind != ModelWindow::Kind::Control) return nullptr;
  return d->controls[window->control].get();
}

// Buttons are split by BS_TYPEMASK, so any other button style, a radio button for one, counts as a
// push button. Class names are compared as stored. Tab controls never come from here, only from
// CreateWindowExA.
ControlKind kindOf(const ui::ItemTemplate& item) {
  if (item.className == "button") {
    switch (item.style & BS_TYPEMASK) {
      case BS_DEFPUSHBUTTON: return ControlKind::DefaultButton;
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX: return ControlKind::CheckBox;
      case BS_GROUPBOX: return ControlKind::GroupBox;
      default: return ControlKind::PushButton;
    }
  }
  if (item.className == "edit") return ControlKind::Edit;
  if (item.className == "static") return ControlKind::Label;
  if (item.className == "combobox") return ControlKind::List;
  return ControlKind::Other;
}

// A dialog made without a procedure answers 0, which means not handled, to every message.
INT_PTR callProcedure(LiveDialog* d, UINT message, WPARAM wParam, LPARAM lParam) {
  return d->procedure != nullptr ? d->procedure(&d->window, message, wParam, lParam) : 0;
}

// size must be at least 1. At most size-1 characters are copied and the result is always
// terminated: "Hello" into size 4 gives "Hel", with 3 copied.
void copyOut(const std::string& text, LPSTR buffer, size_t size, size_t* copied) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  *copied = n;
}

// A window's text changes as WM_SETTEXT changes it: a single-line edit
// tells its parent (EN_CHANGE), whoever changed it.
void setText(LiveDialog* d, Control* c, const std::string& text) {
  if (c->kind == ControlKind::List) return;  // a drop-down list shows its selection
  c->text = text;
  // EN_CHANGE goes to the dialog passed in, which must be the dialog or page that holds the
  // control.
  if (c->kind == ControlKind::Edit) ui::notifyParent(d, c, EN_CHANGE);
}

// A list's text is its selected entry, and it is empty when nothing is selected.
std::string textOf(const Control& c) {
  if (c.kind == ControlKind::List) {
    return c.selection >= 0 && (size_t)c.selection < c.entries.size() ? c.entries[(size_t)c.selection] : "";
  }
  return c.text;
}

// Messages every control takes are handled first, then tab control messages, then combo box
// messages; anything else answers 0. The BM_ messages work on any kind, so a push button keeps a
// check state too.
LRESULT controlMessage(LiveDialog* d, Control* c, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT:
      setText(d, c, lParam != 0 ? reinterpret_cast<const char*>(lParam) : "");
      return TRUE;
    case WM_GETTEXT: {
      // A zero size or a null buffer copies nothing and returns 0, which also keeps copyOut's
      // size-1 from wrapping.
      if (wParam == 0 || lParam == 0) return 0;
      size_t n;
      copyOut(textOf(*c), reinterpret_cast<char*>(lParam), wParam, &n);
      return (LRESULT)n;
    }
    case WM_GETTEXTLENGTH:
      return (LRESULT)textOf(*c).size();
    case WM_SETFONT:
    case WM_GETFONT:
      return 0;
    case BM_GETCHECK:
      return c->checked ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      // Only BST_CHECKED ticks the control; BST_INDETERMINATE or any other value unticks it.
      c->checked = wParam == BST_CHECKED;
      return 0;
    case BM_CLICK:
      // A BS_CHECKBOX is not flipped here; its procedure must send BM_SETCHECK when it gets
      // BN_CLICKED.
      if (c->kind == ControlKind::CheckBox && c->autoCheck) c->checked = !c->checked;
      ui::notifyParent(d, c, BN_CLICKED);
      return 0;
    default:
      break;
  }
  if (c->kind == ControlKind::Tab) {
    switch (message) {
      case TCM_GETITEMCOUNT:
        return (LRESULT)c->entries.size();
      case TCM_INSERTITEMA: {
        const TCITEMA* item = reinterpret_cast<const TCITEMA*>(lParam);
        if (item == nullptr) return -1;
        // A position past the end appends: inserting at 5 into 2 tabs puts the new tab at 2 and
        // returns 2.
        size_t at = wParam < c->entries.size() ? wParam : c->entries.size();
        std::string text = (item->mask & TCIF_TEXT) != 0 && item->pszText != nullptr ? item->pszText : "";
        c->entries.insert(c->entries.begin() + (long)at, text);
        // Keeps the same tab selected when one is inserted at or before it: with selection 1, an
        // insert at 0 gives 2. With no selection (-1), the test fails and the next line selects
        // tab 0.
        if (c->selection >= (int)at) ++c->selection;
        if (c->selection < 0) c->selection = 0;  // the first tab is selected
        return (LRESULT)at;
      }
      case TCM_GETCURSEL:
        return c->selection;
      case TCM_SETCURSEL: {
        // No notification: only a user's click sends one.
        int previous = c->selection;
        // wParam is unsigned, so a negative index arrives huge and is refused with -1, leaving the
        // selection as it was.
        if (wParam >= c->entries.size()) return -1;
        c->selection = (int)wParam;
        return previous;
      }
      default:
        return 0;
    }
  }
  // Buttons, edits, labels and other kinds ignore everything that follows.
  if (c->kind != ControlKind::List) return 0;
  switch (message) {
    case CB_RESETCONTENT:
      c->entries.clear();
      c->selection = -1;
      return 0;  // CB_OKAY
    case CB_ADDSTRING:
      c->entries.push_back(lParam != 0 ? reinterpret_cast<const char*>(lParam) : "");
      // Appends without sorting and returns the new entry's index: the first string added gives 0.
      return (LRESULT)c->entries.size() - 1;
    case CB_GETCOUNT:
      return (LRESULT)c->entries.size();
    case CB_GETCURSEL:
      return c->selection;
    case CB_SETCURSEL:
      // An index outside the list selects nothing and answers CB_ERR.
      if ((LONG_PTR)wParam < 0 || (size_t)wParam >= c->entries.size()) {
        c->selection = -1;
        return CB_ERR;
      }
      c->selection = (int)wParam;
      return c->selection;
    case CB_GETLBTEXTLEN:
      return wParam < c->entries.size() ? (LRESULT)c->entries[wParam].size() : CB_ERR;
    case CB_GETLBTEXT: {
      if (wParam >= c->entries.size() || lParam == 0) return CB_ERR;
      const std::string& text = c->entries[wParam];
      // The buffer must hold the entry and its terminator, which is CB_GETLBTEXTLEN plus one; its
      // size is not passed.
      std::memcpy(reinterpret_cast<char*>(lParam), text.c_str(), text.size() + 1);
      return (LRESULT)text.size();
    }
    default:
      return 0;
  }
}

// Makes one control per template item, in template order, so each control's index is its item's
// position. Lists start empty; other controls take the item's title. The dialog and its controls
// become live windows only once they are complete, under windowLock. The creating thread is
// recorded for EnumThreadWindows.
LiveDialog* build(const ui::DialogTemplate& layout, int resourceId, DLGPROC procedure) {
  LiveDialog* d = new LiveDialog;
  d->thread = GetCurrentThreadId();
  d->window.kind = ModelWindow::Kind::Dialog;
  d->window.dialog = d;
  d->resourceId = resourceId;
  d->layout = layout;
  d->procedure = procedure;
  for (size_t i = 0; i < layout.items.size(); ++i) {
    auto c = std::make_unique<Control>();
    c->window.kind = ModelWindow::Kind::Control;
    c->window.dialog = d;
    c->window.control = i;
    c->item = layout.items[i];
    c->kind = kindOf(c->item);
    // Only BS_AUTOCHECKBOX flips itself on BM_CLICK.
    c->autoCheck = c->kind == ControlKind::CheckBox && (c->item.style & BS_TYPEMASK) == BS_AUTOCHECKBOX;
    if (c->kind != ControlKind::List) c->text = c->item.title;
    d->controls.push_back(std::move(c));
  }
  std::lock_guard<std::mutex> lock(windowLock);
  liveWindows().insert(&d->window);
  for (auto& c : d->controls) liveWindows().insert(&c->window);
  return d;
}

void forget(ModelWindow* window) {
  std::lock_guard<std::mutex> lock(windowLock);
  liveWindows().erase(window);
}

void remember(ModelWindow* window) {
  std::lock_guard<std::mutex> lock(windowLock);
  liveWindows().insert(window);
}

// Pages are destroyed last first. Each window leaves the live set before the delete, so later
// calls on its handle are refused. A page has no pages of its own, because pages are always
// attached to the root dialog.
void destroy(LiveDialog* d) {
  // Pages go with the dialog they belong to.
  while (!d->pages.empty()) {
    LiveDialog* page = d->pages.back();
    d->pages.pop_back();
    destroy(page);
  }
  forget(&d->window);
  for (auto& c : d->controls) forget(&c->window);
  delete d;
}

// The modal dialog a window belongs to: itself, the dialog of a control, or
// the owner of a page.
LiveDialog* rootOf(LiveDialog* d) { return d != nullptr && d->owner != nullptr ? d->owner : d; }

// False when the resource is missing, with whatever error FindResourceA set; false with
// ERROR_RESOURCE_DATA_NOT_FOUND when the resource does not parse.
bool loadTemplate(HINSTANCE instance, LPCSTR templateName, ui::DialogTemplate* layout) {
  HRSRC resource = FindResourceA(instance, templateName, RT_DIALOG);
  if (resource == nullptr) return false;
  if (!ui::parseDialogTemplate(LockResource(LoadResource(instance, resource)), SizeofResource(instance, resource),
                               layout)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  return true;
}

// The wParam of WM_INITDIALOG: the first control, in template order, that has WS_TABSTOP, or null
// when none has it.
HWND firstTabStop(LiveDialog* d) {
  for (auto& c : d->controls) {
    if ((c->item.style & WS_TABSTOP) != 0) return &c->window;
  }
  return nullptr;
}

std::mutex answererLock;
// Copied out under answererLock in answer, so a setDialogAnswerer call on another thread cannot
// change the answerer while it is running.
usermodel::DialogAnswerer& installedAnswerer() {
  static auto* a = new usermodel::DialogAnswerer;
  return *a;
}

// Only QUENMAR_SERVICE_MANAGER=1 counts here; NOTIFY_SOCKET alone does not make a dialog headless.
bool runsAsService() {
  const char* flag = std::getenv("QUENMAR_SERVICE_MANAGER");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

// An installed answerer always wins. Otherwise a service goes headless at once, and any other
// process tries the terminal first and falls back to headless when there is no terminal.
void answer(LiveDialog* d) {
  usermodel::DialogAnswerer answerer;
  {
    std::lock_guard<std::mutex> lock(answererLock);
    answerer = installedAnswerer();
  }
  if (answerer) {
    answerer(d);
  } else if (runsAsService() || !ui::answerOnTerminal(d)) {
    ui::answerHeadless(d);
  }
}

}  // namespace

namespace ui {

// Gives the first control with that id, in template order, among the dialog's own controls.
Control* controlById(LiveDialog* dialog, int id) {
  for (auto& c : dialog->controls) {
    if (c->item.id == id) return c.get();
  }
  return nullptr;
}

// The dialog's own controls are searched first, then shown pages in creation order. *in names the
// dialog or page where the control was found, and means something only when the result is not
// null.
Control* shownControlById(LiveDialog* dialog, int id, LiveDialog** in) {
  Control* c = controlById(dialog, id);
  *in = dialog;
  for (size_t i = 0; c == nullptr && i < dialog->pages.size(); ++i) {
    if (!pageShown(dialog->pages[i])) continue;
    c = controlById(dialog->pages[i], id);
    *in = dialog->pages[i];
  }
  return c;
}

// TCN_SELCHANGING is sent while the old selection still stands, and TCN_SELCHANGE after the new
// one is set, so the procedure can hide one page and show the other. The TCN_SELCHANGING answer is
// not looked at, so the change cannot be refused.
void clickTab(LiveDialog* dialog, Control* tab, int index) {
  NMHDR header;
  header.hwndFrom = &tab->window;
  header.idFrom = (UINT_PTR)(LONG_PTR)tab->item.id;
  header.code = TCN_SELCHANGING;
  callProcedure(dialog, WM_NOTIFY, (WPARAM)(LONG_PTR)tab->item.id, (LPARAM)&header);
  tab->selection = index;
  header.code = TCN_SELCHANGE;
  callProcedure(dialog, WM_NOTIFY, (WPARAM)(LONG_PTR)tab->item.id, (LPARAM)&header);
}

// Nothing is sent to a dialog that has ended, so after an EndDialog inside a handler, later
// notifications are dropped.
void notifyParent(LiveDialog* dialog, Control* control, WORD code) {
  if (dialog->ended) return;
  callProcedure(dialog, WM_COMMAND, MAKEWPARAM(control->item.id, code), (LPARAM)&control->window);
}

// These kind names are what describe and answerHeadless match on; the position and size stay in
// dialog units.
usermodel::ControlView viewOf(const Control& c) {
  usermodel::ControlView v;
  v.id = c.item.id;
  switch (c.kind) {
    case ControlKind::PushButton: v.kind = "button"; break;
    case ControlKind::DefaultButton: v.kind = "default button"; break;
    case ControlKind::CheckBox: v.kind = "check box"; break;
    case ControlKind::GroupBox: v.kind = "group"; break;
    case ControlKind::Edit: v.kind = "edit"; break;
    case ControlKind::Label: v.kind = "label"; break;
    case ControlKind::List: v.kind = "list"; break;
    case ControlKind::Tab: v.kind = "tabs"; break;
    case ControlKind::Other: v.kind = c.item.className; break;
  }
  v.text = textOf(c);
  v.password = c.kind == ControlKind::Edit && (c.item.style & ES_PASSWORD) != 0;
  v.checked = c.checked;
  v.items = c.entries;
  v.selection = c.selection;
  v.x = c.item.x;
  v.y = c.item.y;
  v.cx = c.item.cx;
  v.cy = c.item.cy;
  v.tabStop = (c.item.style & WS_TABSTOP) != 0;
  v.disabled = (c.item.style & WS_DISABLED) != 0;
  return v;
}

}  // namespace ui

namespace usermodel {

// An empty answerer brings back the choice between the terminal and headless made in answer.
void setDialogAnswerer(DialogAnswerer answerer) {
  std::lock_guard<std::mutex> lock(answererLock);
  installedAnswerer() = std::move(answerer);
}

}  // namespace usermodel

// Runs the whole modal dialog on the caller's thread and returns -1 when the template cannot be
// loaded. The steps are: build, WM_INITDIALOG (where pages get made), a snapshot, the answerer,
// the posted messages, then Cancel for a dialog still up.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND, DLGPROC procedure, LPARAM parameter) {
  model::requireWaitAllowed("DialogBoxParamA");
  ui::DialogTemplate layout;
  if (!loadTemplate(instance, templateName, &layout)) return -1;
  // Only a numeric template keeps its id; a template given by name records -1.
  LiveDialog* d = build(layout, IS_INTRESOURCE(templateName) ? (int)(ULONG_PTR)templateName : -1, procedure);
  callProcedure(d, WM_INITDIALOG, (WPARAM)firstTabStop(d), parameter);
  // Taken after WM_INITDIALOG, so it holds what the procedure filled in and the shown pages it
  // created.
  for (auto& c : d->controls) d->atOpen.push_back(ui::viewOf(*c));
  for (LiveDialog* page : d->pages) {
    if (!ui::pageShown(page)) continue;
    for (auto& c : page->controls) d->atOpen.push_back(ui::viewOf(*c));
  }
  if (!d->ended) answer(d);
  // Messages posted by other threads up to now are delivered once, here on this thread.
  if (!d->ended) usermodel::deliverPostedMessages(d);
  // A dialog that its answerer left up is cancelled, as closing it would.
  if (!d->ended) dialogPress(d, IDCANCEL);
  // When the procedure ignores IDCANCEL, the dialog is still ended with IDCANCEL, so the call
  // always returns.
  if (!d->ended) {
    d->ended = true;
    d->result = IDCANCEL;
  }
  INT_PTR result = d->result;
  // Deletes the dialog and its pages; handles to any of them are refused from here on.
  destroy(d);
  return result;
}

// Makes only pages: the parent must be a live dialog, page or control. The page joins the root
// modal dialog even when the parent is another page, and its host is the control given as parent.
// A page is shown only when its template has WS_VISIBLE.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure, LPARAM parameter) {
  LiveDialog* within = dialogOf(parent);
  if (within == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // a page needs the dialog it belongs to
    return nullptr;
  }
  ui::DialogTemplate layout;
  if (!loadTemplate(instance, templateName, &layout)) return nullptr;
  LiveDialog* page = build(layout, IS_INTRESOURCE(templateName) ? (int)(ULONG_PTR)templateName : -1, procedure);
  page->owner = rootOf(within);
  page->host = parent->kind == ModelWindow::Kind::Control ? controlOf(parent) : nullptr;
  // Attached before WM_INITDIALOG, so the page's procedure already finds the page among its
  // owner's pages.
  page->owner->pages.push_back(page);
  callProcedure(page, WM_INITDIALOG, (WPARAM)firstTabStop(page), parameter);
  return &page->window;
}

// Only a page is really removed. Controls and modal dialogs answer TRUE and stay, since they go
// with their dialog.
BOOL DestroyWindow(HWND window) {
  LiveDialog* d = dialogOf(window);
  if (d == nullptr) return model::failWith(ERROR_INVALID_WINDOW_HANDLE);
  if (window->kind != ModelWindow::Kind::Dialog || d->owner == nullptr) {
    return TRUE;  // controls and modal dialogs go with their dialog
  }
  auto& pages = d->owner->pages;
  for (auto it = pages.begin(); it != pages.end(); ++it) {
    if (*it == d) {
      pages.erase(it);
      break;
    }
  }
  destroy(d);
  return TRUE;
}

// Only the tab control class, matched without regard to case, can be made, and only as a child of
// a dialog or page. The menu argument becomes the control's id.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE, LPVOID) {
  LiveDialog* d = dialogOf(parent);
  std::string name = className != nullptr && !IS_INTRESOURCE(className) ? className : "";
  for (char& ch : name) ch = (char)std::tolower((unsigned char)ch);
  if (name != "systabcontrol32") {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (d == nullptr || parent->kind != ModelWindow::Kind::Dialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto c = std::make_unique<Control>();
  c->window.kind = ModelWindow::Kind::Control;
  c->window.dialog = d;
  c->window.control = d->controls.size();
  c->kind = ControlKind::Tab;
  c->item.className = name;
  c->item.style = (uint32_t)style;
  c->item.exStyle = (uint32_t)exStyle;
  c->item.id = (int)(INT_PTR)menu;
  // Pixels back to dialog units, as the rest of the dialog is kept.
  c->item.x = x * 4 / ui::baseUnitX;
  c->item.y = y * 8 / ui::baseUnitY;
  c->item.cx = width * 4 / ui::baseUnitX;
  c->item.cy = height * 8 / ui::baseUnitY;
  c->text = windowName != nullptr ? windowName : "";
  HWND handle = &c->window;
  d->controls.push_back(std::move(c));
  // The control becomes live only once it sits in controls at the index its window records.
  remember(handle);
  return handle;
}

// Lists only the modal dialogs that the given thread made; pages and controls are skipped. The
// order is that of the pointer set, not of creation. The call answers TRUE even when proc stops
// early.
BOOL EnumThreadWindows(DWORD thread, WNDENUMPROC proc, LPARAM parameter) {
  if (proc == nullptr) return model::failWith(ERROR_INVALID_PARAMETER);
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> lock(windowLock);
    for (ModelWindow* w : liveWindows()) {
      // w->dialog is read while windowLock is held, so the dialog cannot be destroyed in the
      // middle, because destroy's forget takes that lock first.
      if (w->kind == ModelWindow::Kind::Dialog && w->dialog->owner == nullptr && w->dialog->thread == thread) {
        windows.push_back(w);
      }
    }
  }
  // Called without the lock: a window may end meanwhile, and PostMessageA
  // then refuses it.
  for (HWND w : windows) {
    if (!proc(w, parameter)) break;
  }
  return TRUE;
}

// Whatever window is named, a control or a page, the message is queued on the root modal dialog.
// windowLock is held across both the liveness check and the push, so the dialog cannot leave the
// live set between them.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(windowLock);
  if (window == nullptr || window == &desktop || liveWindows().count(window) == 0) {
    return model::failWith(ERROR_INVALID_WINDOW_HANDLE);
  }
  LiveDialog* root = rootOf(window->dialog);
  root->posted.push_back({message, wParam, lParam});
  return TRUE;
}

namespace usermodel {

// The queue is swapped out under the lock and the procedure is called without it, so a procedure
// may post again; such messages wait for the next delivery. Delivery stops once the dialog has
// ended.
void deliverPostedMessages(LiveDialog* dialog) {
  std::vector<LiveDialog::Posted> posted;
  {
    std::lock_guard<std::mutex> lock(windowLock);
    posted.swap(dialog->posted);
  }
  for (const LiveDialog::Posted& m : posted) {
    if (!dialog->ended) callProcedure(dialog, m.message, m.wParam, m.lParam);
  }
}

}  // namespace usermodel

// The desktop is always a window, even though it is never in the live set.
BOOL IsWindow(HWND window) { return window == &desktop || dialogOf(window) != nullptr; }

// Only marks the dialog; DialogBoxParamA returns once its answerer step gives back control. A page
// is of dialog kind too, and ending one marks only that page.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  LiveDialog* d = dialogOf(dialog);
  if (d == nullptr || dialog->kind != ModelWindow::Kind::Dialog) return model::failWith(ERROR_INVALID_WINDOW_HANDLE);
  d->ended = true;
  d->result = result;
  return TRUE;
}

// Searches only the dialog's own controls, not its pages. The error tells whether the window or
// the id was what failed.
HWND GetDlgItem(HWND dialog, int id) {
  LiveDialog* d = dialogOf(dialog);
  Control* c = d != nullptr ? ui::controlById(d, id) : nullptr;
  if (c == nullptr) {
    SetLastError(d == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
  }
  return &c->window;
}

int GetDlgCtrlID(HWND control) {
  Control* c = controlOf(control);
  return c != nullptr ? c->item.id : 0;
}

// A dialog handles only WM_SETTEXT itself, setting its caption without calling the procedure;
// every other message goes to the procedure. Controls go to controlMessage. A window that is not
// live gives 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LiveDialog* d = dialogOf(window);
  if (d == nullptr) return 0;
  if (window->kind == ModelWindow::Kind::Dialog) {
    if (message == WM_SETTEXT) {
      d->layout.caption = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
      return TRUE;
    }
    return callProcedure(d, message, wParam, lParam);
  }
  return controlMessage(d, d->controls[window->control].get(), message, wParam, lParam);
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  return control != nullptr ? SendMessageA(control, message, wParam, lParam) : 0;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
  // The text is left empty when the control does not exist.
  if (text == nullptr || size <= 0) return 0;
  text[0] = '\0';
  HWND control = GetDlgItem(dialog, id);
  return control != nullptr ? (UINT)SendMessageA(control, WM_GETTEXT, (WPARAM)size, (LPARAM)text) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return FALSE;
  SendMessageA(control, WM_SETTEXT, 0, (LPARAM)text);
  return TRUE;
}

// Reads at most 63 characters. Signed, " -42 " gives (UINT)-42 with translated TRUE, "2147483648"
// gives 0 with FALSE, and "-2147483648" gives 0x80000000.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated != nullptr) *translated = FALSE;
  char text[64];
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return 0;
  SendMessageA(control, WM_GETTEXT, sizeof text, (LPARAM)text);
  // Blanks around the number are allowed; anything else is no number.
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = isSigned && *p == '-';
  if (negative) ++p;
  if (*p < '0' || *p > '9') return 0;
  unsigned long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (unsigned)(*p - '0');
    // Stops as soon as the value passes the limit, so no number of digits can overflow the 64-bit
    // sum.
    if (value > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
  }
  while (*p == ' ') ++p;
  // A signed value without a minus must fit in 0x7FFFFFFF; 0x80000000 is accepted only as a
  // negative.
  if (*p != '\0' || (isSigned && !negative && value > 0x7FFFFFFFull)) return 0;
  if (translated != nullptr) *translated = TRUE;
  return negative ? (UINT)(-(long long)value) : (UINT)value;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return FALSE;
  SendMessageA(control, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  return control != nullptr ? (UINT)SendMessageA(control, BM_GETCHECK, 0, 0) : 0;
}

HWND GetDesktopWindow() { return &desktop; }

// A dialog's or control's size in pixels, from dialog units: cx=200 gives (1200+2)/4=300, and
// cy=100 gives (1300+4)/8=163.
BOOL GetClientRect(HWND window, LPRECT rect) {
  if (rect == nullptr) return model::failWith(ERROR_INVALID_PARAMETER);
  rect->left = rect->top = 0;
  if (window == &desktop) {
    rect->right = ui::desktopWidth;
    rect->bottom = ui::desktopHeight;
    return TRUE;
  }
  LiveDialog* d = dialogOf(window);
  if (d == nullptr) return model::failWith(ERROR_INVALID_WINDOW_HANDLE);
  const ui::DialogTemplate& l = d->layout;
  const ui::ItemTemplate* item = window->kind == ModelWindow::Kind::Control ? &d->controls[window->control]->item : nullptr;
  rect->right = ui::pixelsX(item != nullptr ? item->cx : l.cx);
  rect->bottom = ui::pixelsY(item != nullptr ? item->cy : l.cy);
  return TRUE;
}

// With no frame, the window is as large as its client area. A dialog sits where SetWindowPos put
// it, and a control is shifted by its own position in pixels.
BOOL GetWindowRect(HWND window, LPRECT rect) {
  if (!GetClientRect(window, rect)) return FALSE;
  LiveDialog* d = dialogOf(window);
  if (d != nullptr) {
    int x = d->x, y = d->y;
    if (window->kind == ModelWindow::Kind::Control) {
      x += ui::pixelsX(d->controls[window->control]->item.x);
      y += ui::pixelsY(d->controls[window->control]->item.y);
    }
    rect->left += x;
    rect->right += x;
    rect->top += y;
    rect->bottom += y;
  }
  return TRUE;
}

// The size arguments are ignored, and for a control nothing changes though TRUE is answered.
// topmost is set only by HWND_TOPMOST; any other insertAfter clears it.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int, int, UINT flags) {
  LiveDialog* d = dialogOf(window);
  if (d == nullptr) return model::failWith(ERROR_INVALID_WINDOW_HANDLE);
  if (window->kind == ModelWindow::Kind::Dialog) {
    if ((flags & SWP_NOMOVE) == 0) {
      d->x = x;
      d->y = y;
    }
    if ((flags & SWP_NOZORDER) == 0) d->topmost = insertAfter == HWND_TOPMOST;
  }
  return TRUE;
}

// A dialog's caption is copied directly; a control's text comes through WM_GETTEXT.
int GetWindowTextA(HWND window, LPSTR text, int size) {
  if (text == nullptr || size <= 0) return 0;
  text[0] = '\0';
  LiveDialog* d = dialogOf(window);
  if (d == nullptr) return 0;
  if (window->kind == ModelWindow::Kind::Dialog) {
    size_t n;
    copyOut(d->layout.caption, text, (size_t)size, &n);
    return (int)n;
  }
  return (int)SendMessageA(window, WM_GETTEXT, (WPARAM)size, (LPARAM)text);
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  if (dialogOf(window) == nullptr) return model::failWith(ERROR_INVALID_WINDOW_HANDLE);
  SendMessageA(window, WM_SETTEXT, 0, (LPARAM)text);
  return TRUE;
}

// A control's parent is the dialog or page that holds it; dialogs and pages give null.
HWND GetParent(HWND window) {
  LiveDialog* d = dialogOf(window);
  if (d == nullptr) return nullptr;
  return window->kind == ModelWindow::Kind::Control ? &d->window : nullptr;
}
