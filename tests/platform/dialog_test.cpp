// The dialog machinery: resources embedded from a .rc, dialogs built from
// their templates, the messages a dialog procedure gets, the control
// messages, the scripted steps of tests and the headless policy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/usermodel.h"
#include "win32api.h"

namespace {

const int testDialog = 201;
const int extendedDialog = 202;

// What the procedure of the test dialog saw and did.
struct Seen {
  std::vector<std::string> commands;  // "id/code"
  std::string nameAtOk;
  std::string passwordAtOk;
  UINT numberAtOk = 0;
  BOOL translated = FALSE;
  bool checkedAtOk = false;
  int selectionAtOk = -2;
};
Seen seen;

INT_PTR CALLBACK testProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    SetDlgItemTextA(dialog, 300, "initial");
    SendDlgItemMessageA(dialog, 303, CB_RESETCONTENT, 0, 0);
    for (const char* entry : {"10", "20", "30"}) SendDlgItemMessageA(dialog, 303, CB_ADDSTRING, 0, (LPARAM)entry);
    SendDlgItemMessageA(dialog, 303, CB_SETCURSEL, 1, 0);
    RECT desktop, own;
    GetClientRect(GetDesktopWindow(), &desktop);
    GetClientRect(dialog, &own);
    SetWindowPos(dialog, HWND_TOPMOST, (desktop.right - own.right) / 2, (desktop.bottom - own.bottom) / 2, 0, 0,
                 SWP_NOSIZE);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  seen.commands.push_back(std::to_string(LOWORD(wParam)) + "/" + std::to_string(HIWORD(wParam)));
  if (LOWORD(wParam) == IDOK) {
    char text[64];
    GetDlgItemTextA(dialog, 300, text, 5);  // at most 4 characters
    seen.nameAtOk = text;
    GetDlgItemTextA(dialog, 301, text, sizeof text);
    seen.passwordAtOk = text;
    seen.numberAtOk = GetDlgItemInt(dialog, 303, &seen.translated, FALSE);
    seen.checkedAtOk = IsDlgButtonChecked(dialog, 302) == BST_CHECKED;
    seen.selectionAtOk = (int)SendDlgItemMessageA(dialog, 303, CB_GETCURSEL, 0, 0);
    EndDialog(dialog, 42);
    return TRUE;
  }
  if (LOWORD(wParam) == IDCANCEL) {
    EndDialog(dialog, -1);
    return TRUE;
  }
  return FALSE;
}

struct Dialogs : testing::Test {
  void SetUp() override { seen = Seen(); }
  void TearDown() override { usermodel::setDialogAnswerer(nullptr); }

  // Shows the test dialog with a script; answers DialogBoxParamA's result.
  INT_PTR show(const std::vector<std::string>& steps, std::vector<usermodel::ControlView>* atOpen = nullptr,
               std::string* problem = nullptr) {
    usermodel::setDialogAnswerer([&](usermodel::LiveDialog* d) {
      if (atOpen != nullptr) *atOpen = usermodel::dialogControlsAtOpen(d);
      std::string why;
      bool ok = usermodel::runDialogSteps(d, steps, &why);
      if (problem != nullptr) *problem = ok ? "" : why;
    });
    return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(testDialog), nullptr, testProcedure, 0);
  }
};

TEST_F(Dialogs, TheTemplateBuildsTheControlsTheProcedureFills) {
  std::vector<usermodel::ControlView> atOpen;
  EXPECT_EQ(show({"press 1"}, &atOpen), 42);
  ASSERT_EQ(atOpen.size(), 7u);
  const char* kinds[] = {"default button", "button", "label", "edit", "edit", "check box", "list"};
  for (size_t i = 0; i < atOpen.size(); ++i) EXPECT_EQ(atOpen[i].kind, kinds[i]) << i;
  EXPECT_EQ(atOpen[0].text, "OK");
  EXPECT_EQ(atOpen[2].text, "Name");
  EXPECT_EQ(atOpen[3].text, "initial");
  EXPECT_TRUE(atOpen[4].password);
  EXPECT_FALSE(atOpen[5].checked);
  EXPECT_EQ(atOpen[6].items, (std::vector<std::string>{"10", "20", "30"}));
  EXPECT_EQ(atOpen[6].selection, 1);
  EXPECT_EQ(atOpen[6].text, "20");
  EXPECT_EQ(atOpen[3].x, 40);
  EXPECT_EQ(atOpen[3].cy, 12);
  EXPECT_TRUE(atOpen[3].tabStop);
  EXPECT_FALSE(atOpen[2].tabStop);
  // What OK took back: the name cut to the caller's buffer, the list's text
  // as a number.
  EXPECT_EQ(seen.nameAtOk, "init");
  EXPECT_EQ(seen.numberAtOk, 20u);
  EXPECT_TRUE(seen.translated);
}

TEST_F(Dialogs, ScriptedStepsActAsAUserAndTheControlsNotifyTheProcedure) {
  EXPECT_EQ(show({"set 300 to abc", "type xy into 301", "type z into 301", "tick 302", "pick entry 2 of 303",
                  "press 1"}),
            42);
  EXPECT_EQ(seen.nameAtOk, "abc");
  EXPECT_EQ(seen.passwordAtOk, "xyz");
  EXPECT_TRUE(seen.checkedAtOk);
  EXPECT_EQ(seen.selectionAtOk, 2);
  EXPECT_EQ(seen.numberAtOk, 30u);
  // EN_CHANGE from each edit change (the procedure's own at open too),
  // BN_CLICKED from the check box and OK, CBN_SELCHANGE from the list.
  std::vector<std::string> expected = {"300/768", "300/768", "301/768", "301/768", "302/0", "303/1", "1/0"};
  EXPECT_EQ(seen.commands, expected);
}

TEST_F(Dialogs, CancelAndAScriptThatLeavesTheDialogUpBothCancel) {
  EXPECT_EQ(show({"press 2"}), -1);
  EXPECT_EQ(show({"set 300 to left up"}), -1);
  std::string problem;
  EXPECT_EQ(show({"press 2", "tick 302"}, nullptr, &problem), -1);
  EXPECT_EQ(problem, "step \"tick 302\": the dialog has ended");
  EXPECT_EQ(show({"pick entry 5 of 303"}, nullptr, &problem), -1);
  EXPECT_EQ(problem, "step \"pick entry 5 of 303\": no such entry");
}

TEST_F(Dialogs, NothingChosenInTheListReadsAsNoNumber) {
  usermodel::setDialogAnswerer([](usermodel::LiveDialog* d) { usermodel::runDialogSteps(d, {"press 1"}, nullptr); });
  // The procedure selects entry 1 at open; a selection beyond the list clears it.
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(testDialog), nullptr,
                  [](HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
                    INT_PTR handled = testProcedure(dialog, message, wParam, lParam);
                    if (message == WM_INITDIALOG) {
                      EXPECT_EQ(SendDlgItemMessageA(dialog, 303, CB_SETCURSEL, 7, 0), CB_ERR);
                    }
                    return handled;
                  },
                  0);
  EXPECT_EQ(seen.selectionAtOk, -1);
  EXPECT_EQ(seen.numberAtOk, 0u);
  EXPECT_FALSE(seen.translated);
}

TEST_F(Dialogs, TheDialogIsSizedByTheFontsUnitsAndPlacedWhereItWasMoved) {
  int x = -1, y = -1;
  bool topmost = false;
  usermodel::setDialogAnswerer([&](usermodel::LiveDialog* d) {
    usermodel::dialogPlacement(d, &x, &y, &topmost);
    usermodel::runDialogSteps(d, {"press 2"}, nullptr);
  });
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(testDialog), nullptr, testProcedure, 0);
  // 160 x 100 dialog units are 240 x 163 pixels in "MS Sans Serif" 8; the
  // desktop is 1024 x 768.
  EXPECT_EQ(x, (1024 - 240) / 2);
  EXPECT_EQ(y, (768 - 163) / 2);
  EXPECT_TRUE(topmost);
}

TEST_F(Dialogs, WithNoOneToAskTheHeadlessPolicyPressesOkAndSaysWhatItShowed) {
  testing::internal::CaptureStderr();
  INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(testDialog), nullptr, testProcedure, 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 42);
  EXPECT_NE(log.find("dialog \"Test Dialog\" (201): no one to ask; pressed OK with what it showed: 300=\"initial\" "
                     "301=(no password) 302=unchecked 303=\"20\""),
            std::string::npos)
      << log;
}

TEST_F(Dialogs, ExtendedTemplatesAndMissingOnes) {
  std::vector<usermodel::ControlView> controls;
  std::string caption;
  usermodel::setDialogAnswerer([&](usermodel::LiveDialog* d) {
    controls = usermodel::dialogControls(d);
    caption = usermodel::dialogCaption(d);
    usermodel::dialogPress(d, IDCANCEL);
  });
  auto closeOnCancel = [](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 7);
    return FALSE;
  };
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(extendedDialog), nullptr, closeOnCancel, 0), 7);
  EXPECT_EQ(caption, "Extended");
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[1].kind, "edit");
  EXPECT_EQ(controls[1].id, 310);

  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(999), nullptr, closeOnCancel, 0), -1);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST(Resources, StringsAreLoadedFromTheirBlocks) {
  char text[64];
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 1, text, sizeof text), 12);
  EXPECT_STREQ(text, "First string");
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 17, text, sizeof text), 19);
  EXPECT_STREQ(text, "In the second block");
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 2, text, 7), 6);  // cut to the buffer
  EXPECT_STREQ(text, "Second");
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 5, text, sizeof text), 0);
}

}  // namespace
