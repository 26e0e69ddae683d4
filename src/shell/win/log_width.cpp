// WidenLogFor and FitLogWidthToLines: text widths measured with the list's font on its own DC.
#include "shell/win/log_width.h"

#include <algorithm>
#include <climits>

namespace {

// A device context of a list with the list's own font selected; released when it goes.
class ListDc {
 public:
  explicit ListDc(HWND list) : list_(list), dc_(GetDC(list)) {
    const auto font = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
    if (dc_ != nullptr && font != nullptr) oldFont_ = SelectObject(dc_, font);
  }
  ListDc(const ListDc&) = delete;
  ListDc& operator=(const ListDc&) = delete;
  ~ListDc() {
    if (oldFont_ != nullptr) SelectObject(dc_, oldFont_);
    if (dc_ != nullptr) ReleaseDC(list_, dc_);
  }

  // How wide `line` is drawn, plus one average character so that its end does not touch the
  // list's edge; 0 when it can't be measured.
  int LineWidth(const std::wstring& line) const {
    SIZE size = {};
    TEXTMETRICW metrics = {};
    const int units = static_cast<int>(std::min<std::size_t>(line.size(), INT_MAX));
    if (dc_ == nullptr || !GetTextExtentPoint32W(dc_, line.c_str(), units, &size) ||
        !GetTextMetricsW(dc_, &metrics)) {
      return 0;
    }
    return size.cx + metrics.tmAveCharWidth;
  }

 private:
  HWND list_;
  HDC dc_;
  HGDIOBJ oldFont_ = nullptr;
};

}  // namespace

void WidenLogFor(HWND list, const std::wstring& line) {
  const int width = ListDc(list).LineWidth(line);
  if (width > SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0)) {
    SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(width), 0);
  }
}

void FitLogWidthToLines(HWND list) {
  const ListDc dc(list);
  int widest = 0;
  std::wstring line;
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (length < 0) continue;
    line.assign(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i),
                                        reinterpret_cast<LPARAM>(line.data()));
    line.resize(copied < 0 ? 0 : static_cast<std::size_t>(copied));
    widest = std::max(widest, dc.LineWidth(line));
  }
  SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest), 0);
}
