// The Win32 backend's own pieces: the lamp window, the fonts, the PNG writer
// and the text conversions.
//
// Owns: the lamp's window class and each lamp's state (in its window), the
// cache of fonts (kept for the whole process, like the windows that use
// them). User-interface thread only, but the conversions, which any thread
// may call.
#include "ui/renderer_win32.h"

#include <wincodec.h>

#include <map>
#include <tuple>
#include <vector>

namespace ui::detail {
namespace {

const wchar_t kLampClass[] = L"LoaderLamp";

// One per lamp window, allocated when the window is created and freed when it is destroyed; the
// window's user data holds the only pointer to it.
struct Lamp {
    bool on = false;
    COLORREF colour = RGB(0x00, 0xC8, 0x00);
};

// Null before WM_NCCREATE has stored the state and again after WM_NCDESTROY, so callers check the
// result. The cast is valid only for windows of the lamp class.
Lamp* LampOf(HWND w) { return reinterpret_cast<Lamp*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

// Moves each channel the given percentage of the way to one level: 0 darkens, 255 lightens. With
// green 200, towards 0 at 15 percent gives 200 - 30 = 170. Percentages from 0 to 100 keep the
// result within a byte.
COLORREF Mix(COLORREF c, int towards, int percent)
{
    auto one = [&](int v) { return v + (towards - v) * percent / 100; };
    return RGB(one(GetRValue(c)), one(GetGValue(c)), one(GetBValue(c)));
}

// A round lamp with a light spot, drawn into a memory bitmap first so the
// timer's repaints never show a half-drawn lamp.
void PaintLamp(HWND w, HDC target)
{
    RECT r;
    GetClientRect(w, &r);
    const int width = r.right, height = r.bottom;
    HDC dc = CreateCompatibleDC(target);
    // Made from the target, not from the new memory DC, whose initial bitmap is monochrome and
    // would give a lamp without colour.
    HBITMAP bitmap = CreateCompatibleBitmap(target, width, height);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HWND parent = GetParent(w);
    // The parent is asked as it would be for a static control, so the corners around the circle
    // match its background. The brush stays the parent's and is not deleted here.
    HBRUSH back = reinterpret_cast<HBRUSH>(
        SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(w)));
    FillRect(dc, &r, back ? back : GetSysColorBrush(COLOR_BTNFACE));
    const Lamp* lamp = LampOf(w);
    const COLORREF base = lamp && lamp->on ? lamp->colour : RGB(0x5A, 0x5F, 0x5A);
    // Leaves a pixel free on each side. An 18 by 18 window gives d = 16 at (1, 1), and the light
    // spot below starts at 1 + 16 / 5 = 4 and is 8 wide.
    const int d = std::min(width, height) - 2;
    const int x = (width - d) / 2, y = (height - d) / 2;
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0x30, 0x30, 0x30));
    HBRUSH body = CreateSolidBrush(Mix(base, 0, 15));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, body);
    Ellipse(dc, x, y, x + d, y + d);
    HBRUSH spot = CreateSolidBrush(Mix(base, 255, lamp && lamp->on ? 45 : 25));
    SelectObject(dc, spot);
    SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, x + d / 5, y + d / 5, x + d / 5 + d / 2, y + d / 5 + d / 2);
    // The original pen and brush go back first, because GDI objects must not be deleted while
    // selected into a DC.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(spot);
    DeleteObject(body);
    DeleteObject(pen);
    BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// Ties the lamp state to the window's life. Creation and destruction still go on to
// DefWindowProcW, whose result for WM_NCCREATE lets the window be created.
LRESULT CALLBACK LampProc(HWND w, UINT message, WPARAM wp, LPARAM lp)
{
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Lamp));
        break;
    case WM_NCDESTROY:
        delete LampOf(w);
        // Cleared so that a later LampOf yields null and not a freed pointer.
        SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        break;
    case WM_ERASEBKGND:
        return 1; // the paint covers everything
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        PaintLamp(w, dc);
        EndPaint(w, &ps);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(w, message, wp, lp);
}

// Accepts null, so the PNG writer can release all its interfaces on one path, however far it got.
template <class T>
void Release(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

} // namespace

// Must succeed before a lamp window can be created. A repeated call also returns true, since an
// existing class counts as success.
bool RegisterLampClass(HINSTANCE instance)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = LampProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kLampClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// An unchanged state returns early, so frequent calls cause no repaint. A change only marks the
// window; drawing follows with its next WM_PAINT.
void LampSet(HWND w, bool on, COLORREF colour)
{
    Lamp* lamp = LampOf(w);
    if (!lamp || (lamp->on == on && lamp->colour == colour))
        return;
    lamp->on = on;
    lamp->colour = colour;
    InvalidateRect(w, nullptr, FALSE);
}

bool LampIsOn(HWND w)
{
    const Lamp* lamp = LampOf(w);
    return lamp && lamp->on;
}

// Equal arguments return the same shared handle, so callers must not delete it.
HFONT FontFor(UINT dpi, bool bold, int points, bool fixedPitch)
{
    static auto* cache = new std::map<std::tuple<UINT, bool, int, bool>, HFONT>;
    const auto key = std::make_tuple(dpi, bold, points, fixedPitch);
    if (auto it = cache->find(key); it != cache->end())
        return it->second;
    // The system's dialog font, as the system gives it for its own DPI.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    LOGFONTW lf{};
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        lf = metrics.lfMessageFont;
    else
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    const int systemDpi = static_cast<int>(GetDpiForSystem());
    // A negative height means character height without internal leading. 9 points at 144 dpi give
    // -(9 * 144 / 72) = -18. Without a point size the system font's height is scaled, sign kept:
    // -12 at 96 dpi becomes -18 at 144.
    if (points > 0)
        lf.lfHeight = -MulDiv(points, static_cast<int>(dpi), 72);
    else
        lf.lfHeight = MulDiv(lf.lfHeight, static_cast<int>(dpi), systemDpi > 0 ? systemDpi : 96);
    // Zero lets the system choose the width that suits the new height.
    lf.lfWidth = 0;
    if (bold)
        lf.lfWeight = FW_BOLD;
    if (fixedPitch) {
        lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
        lstrcpynW(lf.lfFaceName, L"Courier New", LF_FACESIZE);
    }
    HFONT font = CreateFontIndirectW(&lf);
    // The stock font is cached as well, so a failed creation is not tried again for this key.
    if (!font)
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    cache->emplace(key, font);
    return font;
}

// Copies the client area into a bitmap and encodes that through WIC. COM must already be
// initialised on the calling thread. An empty client area returns false before the path is
// touched.
bool WriteWindowPng(HWND window, const std::wstring& path)
{
    RECT r;
    GetClientRect(window, &r);
    const int width = r.right, height = r.bottom;
    if (width <= 0 || height <= 0)
        return false;
    // What is on screen: PrintWindow and WM_PRINT leave the client area empty
    // under Wine, a copy from the window's DC does not.
    HDC screen = GetDC(window);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height; // top-down
    bi.bmiHeader.biPlanes = 1;
    // At 32 bits a row needs no padding, which the stride given to WritePixels relies on: 100 by
    // 50 pixels make 400 bytes a row and 20000 in all.
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    // GDI may batch drawing calls; the copy must be finished before the encoder reads the bits
    // directly.
    GdiFlush();
    ReleaseDC(window, screen);

    bool ok = false;
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    // Each step runs only if all before it succeeded, so hr keeps the first failure.
    if (SUCCEEDED(hr))
        hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
    if (SUCCEEDED(hr))
        hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    if (SUCCEEDED(hr))
        hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr))
        hr = encoder->CreateNewFrame(&frame, &options);
    if (SUCCEEDED(hr))
        hr = frame->Initialize(options);
    if (SUCCEEDED(hr))
        hr = frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
    if (SUCCEEDED(hr))
        hr = frame->SetPixelFormat(&format);
    // SetPixelFormat may replace the requested format with one the encoder supports. The bitmap's
    // bytes are passed on unconverted, so another format is refused.
    if (SUCCEEDED(hr) && format != GUID_WICPixelFormat32bppBGR)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = frame->WritePixels(static_cast<UINT>(height), static_cast<UINT>(width) * 4,
                                static_cast<UINT>(width) * 4 * static_cast<UINT>(height),
                                static_cast<BYTE*>(bits));
    // The frame has to be committed before the encoder that contains it.
    if (SUCCEEDED(hr))
        hr = frame->Commit();
    if (SUCCEEDED(hr))
        hr = encoder->Commit();
    ok = SUCCEEDED(hr);
    Release(options);
    Release(frame);
    Release(encoder);
    // Released before the DeleteFileW below, which could not remove the file while the stream
    // holds it open.
    Release(stream);
    Release(factory);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
    if (!ok)
        DeleteFileW(path.c_str()); // no half-written file
    return ok;
}

// The first call counts, the second converts. The explicit length keeps embedded nulls and adds no
// terminator. Empty text returns early because the API treats a length of zero as an error.
std::wstring Wide1252(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// With no flags set, malformed UTF-8 is replaced and does not fail the call. The two bytes C3 A9
// become the single character U+00E9.
std::wstring WideUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    // For CP_UTF8 the last two arguments, default character and its flag, must be null or the call
    // fails.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

} // namespace ui::detail
