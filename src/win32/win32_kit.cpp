#include "win32/win32_kit.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/utf8.hpp"

namespace tarvo {

namespace {

constexpr const wchar_t* kWindowClass = L"TarvoKitWindow";
// Pixels of the console's status line below its drawing area, at 96 dots
// per inch.
constexpr int kStatusHeight = 20;

COLORREF colour_ref(unsigned long rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

COLORREF text_colour(int index) { return colour_ref(Win32Kit::kTextColours[static_cast<std::size_t>(std::clamp(index, 0, 15))]); }

// Text for the wide-character calls: the program's UTF-8 as UTF-16.
std::wstring wide(std::string_view text) {
  const std::u16string units = to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

// The kit's code of a key that gives no character.
int key_without_character(WPARAM virtual_key) {
  switch (virtual_key) {
    case VK_UP: return kit_key::up;
    case VK_DOWN: return kit_key::down;
    case VK_RIGHT: return kit_key::right;
    case VK_LEFT: return kit_key::left;
    case VK_PRIOR: return kit_key::page_up;
    case VK_NEXT: return kit_key::page_down;
    case VK_DELETE: return kit_key::del;
    default: return 0;
  }
}

struct KitWindow {
  HWND hwnd = nullptr;
  PixelSize size;      // of the drawing area
  bool has_status = false;
  std::string status;  // the status line's text
  // What the window's own device context draws with, made for it and
  // selected into it; the objects the context came with, selected back
  // before either is deleted.
  HFONT font = nullptr;
  int font_cell_width = 0, font_cell_height = 0;
  int font_height = 16;  // the font's own height in pixels
  HPEN pen = nullptr;
  COLORREF pen_colour = RGB(0, 0, 0);
  HGDIOBJ first_font = nullptr, first_pen = nullptr;
};

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace

struct Win32Kit::State {
  explicit State(Win32Kit& k) : kit(k) {}
  Win32Kit& kit;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  bool class_registered = false;
  std::map<int, KitWindow> windows;
  int next_child = 1;
  int selected = kConsoleWindow;
  std::array<bool, 16> switched_on{};
  std::deque<KitMessage> queue;
  // The screen's dots per inch over 96. The program is told of sizes as at
  // 96 (1.5 at 150 %: a screen of 2880 pixels is one of 1920 to it), and
  // its windows are made that much larger, so that it draws the same page
  // with as many more pixels to a character.
  double scale = 1.0;
  int physical(int size) const { return static_cast<int>(std::lround(size * scale)); }
  PixelSize logical(PixelSize size) const {
    return {static_cast<int>(std::lround(size.width / scale)), static_cast<int>(std::lround(size.height / scale))};
  }
  int status_height() const { return physical(kStatusHeight); }
  TextStyle text;
  // The system's font for dialogues, already of the screen's resolution.
  HFONT status_font = nullptr;
  std::array<COLORREF, 256> palette{};
  COLORREF graphics = RGB(0, 0, 0);
  double pen_x = 0, pen_y = 0;
  // The first half of a character beyond the basic plane, typed as two
  // UTF-16 units.
  wchar_t high_surrogate = 0;

  KitWindow* find(int number) {
    auto it = windows.find(number);
    return it != windows.end() ? &it->second : nullptr;
  }
  int number_of(HWND hwnd) const {
    for (const auto& [number, w] : windows) {
      if (w.hwnd == hwnd) return number;
    }
    return -1;
  }
  KitWindow* drawable() {
    KitWindow* w = find(selected);
    return w != nullptr && w->hwnd != nullptr ? w : nullptr;
  }

  void post(KitMessageType type, int window, int key = 0) {
    if (!switched_on[static_cast<std::size_t>(type)]) return;
    queue.push_back({type, window, key});
  }

  // The drawing area's size from the window's client area.
  PixelSize drawing_size(const KitWindow& w) const {
    RECT r{};
    GetClientRect(w.hwnd, &r);
    return {static_cast<int>(r.right - r.left),
            std::max(0, static_cast<int>(r.bottom - r.top) - (w.has_status ? status_height() : 0))};
  }

  void paint_status(const KitWindow& w, HDC dc) {
    if (!w.has_status) return;
    RECT r{};
    GetClientRect(w.hwnd, &r);
    r.top = std::max(r.top, r.bottom - status_height());
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    if (status_font == nullptr) status_font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    const HGDIOBJ old = SelectObject(dc, status_font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    r.left += 4;
    r.top += 3;
    const std::wstring status = wide(w.status);
    DrawTextW(dc, status.c_str(), static_cast<int>(status.size()), &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
  }

  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    const int number = number_of(hwnd);
    KitWindow* w = find(number);
    switch (message) {
      case WM_CHAR:
        // Characters and control characters (Ctrl-B 2, Enter 13, Esc 27) as
        // UTF-16 units: a character beyond the basic plane comes in two.
        if (w != nullptr) {
          const auto unit = static_cast<wchar_t>(wparam);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            high_surrogate = unit;
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (high_surrogate != 0) {
              const int c = 0x10000 + ((high_surrogate - 0xD800) << 10) + (unit - 0xDC00);
              post(KitMessageType::key_press, number, kit_key::unicode + c);
            }
            high_surrogate = 0;
          } else if (unit >= 1 && unit <= 127) {
            post(KitMessageType::key_press, number, unit);
          } else if (unit >= 160) {
            post(KitMessageType::key_press, number, kit_key::unicode + unit);
          }
        }
        return 0;
      case WM_KEYDOWN:
        if (const int key = key_without_character(wparam); key != 0 && w != nullptr) {
          post(KitMessageType::key_press, number, key);
          return 0;
        }
        break;
      case WM_SIZE:
        if (w != nullptr && wparam != SIZE_MINIMIZED) {
          const PixelSize size = drawing_size(*w);
          if (size.width > 0 && size.height > 0 && !(size == w->size)) {
            w->size = size;
            if (w->has_status) InvalidateRect(hwnd, nullptr, FALSE);
            post(KitMessageType::resized, number);
          }
        }
        return 0;
      case WM_ERASEBKGND:
        return 1;  // the program clears and draws the window itself
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (w != nullptr) paint_status(*w, dc);
        EndPaint(hwnd, &ps);
        if (w != nullptr) post(KitMessageType::exposed, number);
        return 0;
      }
      case WM_CLOSE:
        // The program decides: it closes the window itself, or ends.
        if (w != nullptr) post(KitMessageType::close_request, number);
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;  // the session may end: what is open is put right then
      case WM_ENDSESSION:
        // The session ends once this returns, and the process with it;
        // only the console window answers, for the program.
        if (wparam != FALSE && number == kConsoleWindow) kit.end_session();
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  HWND create(const WindowStyle& style, HWND owner, bool console) {
    const DWORD ws = console ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX : WS_OVERLAPPEDWINDOW;
    // The style's size is that of the drawing area; the frame comes round it.
    RECT r{0, 0, physical(std::max(1, style.width)),
           physical(std::max(1, style.height)) + (console ? status_height() : 0)};
    AdjustWindowRectEx(&r, ws, FALSE, 0);
    HWND hwnd = CreateWindowExW(0, kWindowClass, wide(style.title).c_str(), ws, physical(style.x), physical(style.y),
                                r.right - r.left, r.bottom - r.top, owner, nullptr, instance, this);
    return hwnd;
  }

  void show(int number) {
    KitWindow& w = windows[number];
    w.size = drawing_size(w);
    ShowWindow(w.hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(w.hwnd);
    SetFocus(w.hwnd);
    UpdateWindow(w.hwnd);
  }

  // Takes what Windows has queued for the program's windows: the window
  // procedure turns it into kit messages. The wide calls keep a typed
  // character whole, whatever the code page.
  void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  // The selected window's font for the current text style, selected into
  // its device context: made again only when the cell in pixels changes.
  void use_font(KitWindow& w, HDC dc) {
    const int cell_width = std::max(1, static_cast<int>(std::lround(text.char_width * w.size.width / 10000.0)));
    const int cell_height = std::max(1, static_cast<int>(std::lround(text.char_height * w.size.height / 10000.0)));
    if (w.font != nullptr && cell_width == w.font_cell_width && cell_height == w.font_cell_height) return;
    const HFONT font = CreateFontW(cell_height, cell_width, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                                   FIXED_PITCH | FF_MODERN, L"Courier New");
    const HGDIOBJ before = SelectObject(dc, font);
    if (w.first_font == nullptr) w.first_font = before;
    if (w.font != nullptr) DeleteObject(w.font);  // no longer selected
    w.font = font;
    w.font_cell_width = cell_width;
    w.font_cell_height = cell_height;
    TEXTMETRICW tm{};
    if (GetTextMetricsW(dc, &tm) && tm.tmHeight > 0) w.font_height = tm.tmHeight;
  }

  // The pen of the graphics colour, selected into the window's context.
  void use_pen(KitWindow& w, HDC dc) {
    if (w.pen != nullptr && w.pen_colour == graphics) return;
    const HPEN pen = CreatePen(PS_SOLID, 1, graphics);
    const HGDIOBJ before = SelectObject(dc, pen);
    if (w.first_pen == nullptr) w.first_pen = before;
    if (w.pen != nullptr) DeleteObject(w.pen);
    w.pen = pen;
    w.pen_colour = graphics;
  }

  // Destroys the window, once its context holds its first objects again and
  // the ones made for it are deleted.
  static void destroy(KitWindow& w) {
    if (w.hwnd == nullptr) return;
    if (w.font != nullptr || w.pen != nullptr) {
      HDC dc = GetDC(w.hwnd);
      if (w.first_font != nullptr) SelectObject(dc, w.first_font);
      if (w.first_pen != nullptr) SelectObject(dc, w.first_pen);
      ReleaseDC(w.hwnd, dc);
    }
    if (w.font != nullptr) DeleteObject(w.font);
    if (w.pen != nullptr) DeleteObject(w.pen);
    w.font = nullptr;
    w.pen = nullptr;
    DestroyWindow(w.hwnd);
    w.hwnd = nullptr;
  }
};

namespace {

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* state = reinterpret_cast<Win32Kit::State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (state == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return state->handle(hwnd, message, wparam, lparam);
}

}  // namespace

Win32Kit::Win32Kit() : s_(std::make_unique<State>(*this)) {}

void Win32Kit::end_session() {
  if (session_end_ != nullptr) session_end_();
  ExitProcess(0);
}

Win32Kit::~Win32Kit() { close_all(); }

void Win32Kit::initialise() {
  State& s = *s_;
  if (s.class_registered) return;
  WNDCLASSW c{};
  // Each window keeps its own device context: font, pen and colours stay
  // chosen between calls.
  c.style = CS_OWNDC;
  c.lpfnWndProc = window_procedure;
  c.hInstance = s.instance;
  c.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  c.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  c.hbrBackground = nullptr;
  c.lpszClassName = kWindowClass;
  s.class_registered = RegisterClassW(&c) != 0;
  // The manifest makes the program aware of the screen's resolution: the
  // screen's context gives its real dots per inch.
  HDC screen = GetDC(nullptr);
  s.scale = std::max(1.0, GetDeviceCaps(screen, LOGPIXELSY) / 96.0);
  ReleaseDC(nullptr, screen);
  s.palette.fill(RGB(0, 0, 0));
}

void Win32Kit::switch_messages(KitMessageType type, bool on) {
  const auto t = static_cast<std::size_t>(type);
  if (t < s_->switched_on.size()) s_->switched_on[t] = on;
}

PixelSize Win32Kit::screen_size() {
  return s_->logical({GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
}

PixelSize Win32Kit::window_size() {
  KitWindow* w = s_->find(s_->selected);
  return w != nullptr ? s_->logical(w->size) : PixelSize{};
}

int Win32Kit::colour_count() {
  HDC dc = GetDC(nullptr);
  const int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
  ReleaseDC(nullptr, dc);
  // A 32-bit screen shows 24 bits of colour; the rest is padding.
  return bits >= 24 ? 1 << 24 : 1 << std::max(1, bits);
}

void Win32Kit::open_window(const WindowStyle& style) {
  State& s = *s_;
  if (KitWindow* old = s.find(kConsoleWindow)) State::destroy(*old);
  KitWindow& w = s.windows[kConsoleWindow];
  w = {};
  w.has_status = true;
  w.hwnd = s.create(style, nullptr, true);
  s.show(kConsoleWindow);
  s.selected = kConsoleWindow;
}

int Win32Kit::open_child(const WindowStyle& style) {
  State& s = *s_;
  KitWindow* console = s.find(kConsoleWindow);
  const int number = s.next_child++;
  KitWindow& w = s.windows[number];
  w.hwnd = s.create(style, console != nullptr ? console->hwnd : nullptr, false);
  s.show(number);
  return number;
}

void Win32Kit::close_child(int window) {
  State& s = *s_;
  KitWindow* w = s.find(window);
  if (w == nullptr || window == kConsoleWindow) return;
  KitWindow gone = *w;
  s.windows.erase(window);
  State::destroy(gone);
  // The console comes to the front again for the answers that follow.
  if (KitWindow* console = s.find(kConsoleWindow)) {
    SetForegroundWindow(console->hwnd);
    SetFocus(console->hwnd);
  }
  // Messages of the window that went are of no use to anyone.
  std::erase_if(s.queue, [window](const KitMessage& m) { return m.window == window; });
}

void Win32Kit::close_all() {
  State& s = *s_;
  // Owned windows first, then the console.
  std::vector<KitWindow> order;
  for (auto it = s.windows.rbegin(); it != s.windows.rend(); ++it) order.push_back(it->second);
  s.windows.clear();
  s.queue.clear();
  for (KitWindow& w : order) State::destroy(w);
}

void Win32Kit::select_window(int window) { s_->selected = window; }

void Win32Kit::clear_window(int colour) {
  State& s = *s_;
  KitWindow* w = s.drawable();
  if (w == nullptr) return;
  HDC dc = GetDC(w->hwnd);
  const RECT r{0, 0, w->size.width, w->size.height};
  HBRUSH brush = CreateSolidBrush(text_colour(colour));
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  ReleaseDC(w->hwnd, dc);
}

void Win32Kit::status_text(int, std::string_view text) {
  State& s = *s_;
  KitWindow* w = s.drawable();
  if (w == nullptr || !w->has_status) return;
  w->status.assign(text);
  HDC dc = GetDC(w->hwnd);
  s.paint_status(*w, dc);
  ReleaseDC(w->hwnd, dc);
}

void Win32Kit::text_style(const TextStyle& style) { s_->text = style; }

TextMetrics Win32Kit::text_metrics() {
  State& s = *s_;
  KitWindow* w = s.drawable();
  if (w == nullptr || w->size.width <= 0 || w->size.height <= 0) return {s.text.char_width, s.text.char_height};
  HDC dc = GetDC(w->hwnd);
  s.use_font(*w, dc);
  ReleaseDC(w->hwnd, dc);
  return {static_cast<int>(std::lround(w->font_cell_width * 10000.0 / w->size.width)),
          static_cast<int>(std::lround(w->font_height * 10000.0 / w->size.height))};
}

void Win32Kit::draw_text(int x, int y, std::string_view text) {
  State& s = *s_;
  KitWindow* w = s.drawable();
  if (w == nullptr || text.empty()) return;
  HDC dc = GetDC(w->hwnd);
  s.use_font(*w, dc);
  const int px = static_cast<int>(std::lround(x * w->size.width / 10000.0));
  const int bottom = static_cast<int>(std::lround(y * w->size.height / 10000.0));
  std::wstring units = wide(text);
  if (units.size() > 255) {
    units.resize(255);
    if (units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();  // half a pair
  }
  const int n = static_cast<int>(units.size());
  // Every character in a cell of the style's width, so that columns line up
  // whatever width the font chosen has; the second unit of a pair adds none.
  std::vector<INT> advance(units.size(), w->font_cell_width);
  int cells_used = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] >= 0xDC00 && units[i] <= 0xDFFF && i > 0) {
      advance[i] = 0;
    } else {
      ++cells_used;
    }
  }
  SetTextAlign(dc, TA_LEFT | TA_BOTTOM);
  SetTextColor(dc, text_colour(s.text.colour));
  UINT options = 0;
  const RECT cells{px, bottom - w->font_height, px + cells_used * w->font_cell_width, bottom};
  if (s.text.background >= 0) {
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, text_colour(s.text.background));
    options = ETO_OPAQUE;
  } else {
    SetBkMode(dc, TRANSPARENT);
  }
  ExtTextOutW(dc, px, bottom, options, &cells, units.data(), static_cast<UINT>(n), advance.data());
  ReleaseDC(w->hwnd, dc);
}

bool Win32Kit::peek_message(KitMessage& message) {
  State& s = *s_;
  if (s.queue.empty()) s.pump();
  if (s.queue.empty()) return false;
  message = s.queue.front();
  s.queue.pop_front();
  return true;
}

bool Win32Kit::wait_message(KitMessage& message, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, milliseconds));
  for (;;) {
    if (peek_message(message)) return true;
    DWORD timeout = INFINITE;
    if (milliseconds != kForever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<DWORD>(left.count());
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout, QS_ALLINPUT);
  }
}

void Win32Kit::define_colour(int index, int red, int green, int blue) {
  if (index < 0 || index > 255) return;
  const auto channel = [](int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); };
  s_->palette[static_cast<std::size_t>(index)] = RGB(channel(red), channel(green), channel(blue));
}

void Win32Kit::graphics_colour(int index) {
  if (index >= 0 && index <= 255) s_->graphics = s_->palette[static_cast<std::size_t>(index)];
}

void Win32Kit::move_to(double x, double y) {
  s_->pen_x = x;
  s_->pen_y = y;
}

void Win32Kit::line_to(double x, double y) {
  State& s = *s_;
  if (KitWindow* w = s.drawable()) {
    const auto px = [&](double u) { return static_cast<int>(std::lround(u * w->size.width)); };
    const auto py = [&](double v) { return static_cast<int>(std::lround((1.0 - v) * w->size.height)); };
    HDC dc = GetDC(w->hwnd);
    s.use_pen(*w, dc);
    MoveToEx(dc, px(s.pen_x), py(s.pen_y), nullptr);
    LineTo(dc, px(x), py(y));
    // GDI leaves a line's last pixel out; the kit's lines include both ends.
    SetPixel(dc, px(x), py(y), s.graphics);
    ReleaseDC(w->hwnd, dc);
  }
  s.pen_x = x;
  s.pen_y = y;
}

void Win32Kit::alert(std::string_view title, std::string_view text) {
  // The box shows UTF-16; a byte that is no UTF-8 shows as a replacement
  // character rather than losing the rest.
  const auto wide = [](std::string_view utf8) {
    std::wstring out;
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return out;
    out.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
  };
  const KitWindow* console = s_->find(kConsoleWindow);
  MessageBoxW(console != nullptr ? console->hwnd : nullptr, wide(text).c_str(), wide(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace tarvo
