// What assistive technology (MSAA, and UI Automation through its MSAA bridge)
// is told of the panel's buttons.
//
// The language buttons are BS_RADIOBUTTON buttons that the language handler
// turns on and off (none turns the others off by itself). Each button of the
// panel answers WM_GETOBJECT with an IAccessible of its own: its role (push
// button or radio button, from its style), its state (checked, dimmed,
// focused), its name without the shortcut marker and its default action,
// which clicks it as a person would. Owns: one such object per button, held by
// the button's subclass and released with the window. User-interface thread.
#include "ui/renderer_win32.h"

#include <commctrl.h>
#include <oleacc.h>

#include <string>

namespace ui::detail {
namespace {

// SetWindowSubclass and RemoveWindowSubclass know a subclass by its procedure and this id
// together, so both calls must pass the same pair.
const UINT_PTR kSubclassId = 0x4C41; // "LA"

// The button type is a number in the low style bits, not a set of flags: BS_RADIOBUTTON is 4 and
// BS_3STATE is 5, so a plain bit test would match both. Hence the mask and the comparison with
// whole values.
bool IsRadio(HWND w)
{
    const LONG_PTR type = GetWindowLongPtrW(w, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// Lifetime is by reference count: the subclass holds one reference and each client its own. The
// window may be destroyed while clients still hold the object, so a method must check Alive() or
// Refusal() before it uses button_. Out parameters are cleared before that check, so a refused
// call leaves nothing stale in them.
class ButtonAccessible final : public IAccessible {
public:
    explicit ButtonAccessible(HWND button) : button_(button) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kIidAccessible) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }
    // The window went: the object may outlive it in a client's hands.
    void Forget() { button_ = nullptr; }

    // IDispatch: not offered (clients use the IAccessible methods).
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        if (n)
            *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        return E_NOTIMPL;
    }

    // IAccessible: the button itself only (it has no children).
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override
    {
        if (!parent)
            return E_POINTER;
        *parent = nullptr;
        if (!Alive())
            return CO_E_OBJNOTCONNECTED;
        // The parent of this client object is the standard window object of the same button, not
        // the panel; the system's window object leads on from there.
        return AccessibleObjectFromWindow(button_, OBJID_WINDOW, IID_IDispatch,
                                          reinterpret_cast<void**>(parent));
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* n) override
    {
        if (!n)
            return E_POINTER;
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** child) override
    {
        if (child)
            *child = nullptr;
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT id, BSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = nullptr;
        if (HRESULT refused = Refusal(id); refused != S_OK)
            return refused;
        *name = SysAllocString(Name().c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT, BSTR* value) override
    {
        if (value)
            *value = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* text) override
    {
        if (text)
            *text = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT id, VARIANT* role) override
    {
        if (!role)
            return E_POINTER;
        // VariantInit only marks the variant empty and frees nothing, which suits an out parameter
        // the caller may have left uninitialised.
        VariantInit(role);
        if (HRESULT refused = Refusal(id); refused != S_OK)
            return refused;
        role->vt = VT_I4;
        role->lVal = IsRadio(button_) ? ROLE_SYSTEM_RADIOBUTTON : ROLE_SYSTEM_PUSHBUTTON;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT id, VARIANT* state) override
    {
        if (!state)
            return E_POINTER;
        VariantInit(state);
        if (HRESULT refused = Refusal(id); refused != S_OK)
            return refused;
        // The state is built up as bits: a checked, dimmed radio button that is visible and
        // without focus reports FOCUSABLE, CHECKED and UNAVAILABLE together.
        long s = STATE_SYSTEM_FOCUSABLE;
        if (IsRadio(button_) && SendMessageW(button_, BM_GETCHECK, 0, 0) == BST_CHECKED)
            s |= STATE_SYSTEM_CHECKED;
        if (!IsWindowEnabled(button_))
            s |= STATE_SYSTEM_UNAVAILABLE;
        // IsWindowVisible is also false when a parent window is hidden, so a button on a hidden
        // panel reports itself invisible.
        if (!IsWindowVisible(button_))
            s |= STATE_SYSTEM_INVISIBLE;
        // GetFocus sees only the focus of the calling thread's message queue, so the answer holds
        // when this runs on the button's own thread.
        if (GetFocus() == button_)
            s |= STATE_SYSTEM_FOCUSED;
        state->vt = VT_I4;
        state->lVal = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* help) override
    {
        if (help)
            *help = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override
    {
        if (file)
            *file = nullptr;
        if (topic)
            *topic = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT id, BSTR* shortcut) override
    {
        if (!shortcut)
            return E_POINTER;
        *shortcut = nullptr;
        if (HRESULT refused = Refusal(id); refused != S_OK)
            return refused;
        const std::wstring text = Text();
        // A marker needs a character after it, so the scan stops one short of the end. An "&&"
        // pair is stepped over whole, or its second half would pass for a marker: "R&&D &Log"
        // gives "Alt+L", while "R&&D" gives S_FALSE.
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == L'&' && text[i + 1] == L'&') {
                ++i;
            } else if (text[i] == L'&') {
                const std::wstring key = std::wstring(L"Alt+") + text[i + 1];
                *shortcut = SysAllocString(key.c_str());
                return S_OK;
            }
        }
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override
    {
        if (!focus)
            return E_POINTER;
        VariantInit(focus);
        // There is no id to check here, so Alive() is asked directly; a button that is gone
        // answers S_FALSE with an empty variant, the same as one without the focus.
        if (Alive() && GetFocus() == button_) {
            focus->vt = VT_I4;
            focus->lVal = CHILDID_SELF;
            return S_OK;
        }
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override
    {
        if (selection)
            VariantInit(selection);
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT id, BSTR* action) override
    {
        if (!action)
            return E_POINTER;
        *action = nullptr;
        if (HRESULT refused = Refusal(id); refused != S_OK)
            return refused;
        *action = SysAllocString(IsRadio(button_) ? L"Check" : L"Press");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* w, long* h, VARIANT id) override
    {
        if (!x || !y || !w || !h)
            return E_POINTER;
        if (HRESULT refused = Refusal(id); refused != S_OK)
            return refused;
        // Screen coordinates, as IAccessible expects, with a size in place of the far corner: left
        // 100 and right 180 give x 100 and width 80.
        RECT r;
        GetWindowRect(button_, &r);
        *x = r.left;
        *y = r.top;
        *w = r.right - r.left;
        *h = r.bottom - r.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long, VARIANT, VARIANT* end) override
    {
        if (end)
            VariantInit(end);
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* hit) override
    {
        if (!hit)
            return E_POINTER;
        VariantInit(hit);
        if (!Alive())
            return CO_E_OBJNOTCONNECTED;
        RECT r;
        GetWindowRect(button_, &r);
        // The right and bottom edges lie outside the rectangle: with left 100 and right 180, x 179
        // hits and x 180 misses.
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom)
            return S_FALSE;
        hit->vt = VT_I4;
        hit->lVal = CHILDID_SELF;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT id) override
    {
        if (HRESULT refused = Refusal(id); refused != S_OK)
            return refused;
        // Posted, not sent, so the client's call returns before the click is handled and does not
        // wait on a handler that opens a message box. A dimmed button gets no click, and the
        // result is still S_OK.
        if (IsWindowEnabled(button_))
            PostMessageW(button_, BM_CLICK, 0, 0); // the handler decides, as for a mouse click
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    static bool Self(const VARIANT& id) { return id.vt == VT_I4 && id.lVal == CHILDID_SELF; }
    bool Alive() const { return button_ && IsWindow(button_); }
    // What a call about `id` gets when it cannot be answered: the button has no
    // children, and one that is gone is told apart. S_OK when it can be.
    HRESULT Refusal(const VARIANT& id) const
    {
        // The id is checked first, so a wrong id gets E_INVALIDARG even after the window has gone.
        if (!Self(id))
            return E_INVALIDARG;
        return Alive() ? S_OK : CO_E_OBJNOTCONNECTED;
    }
    std::wstring Text() const
    {
        const int n = GetWindowTextLengthW(button_);
        // GetWindowTextW also writes a terminating null, hence the extra character; resizing to
        // the count it returns drops that again. For "Stop", n is 4, the buffer holds 5 and the
        // result 4.
        std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(button_, text.data(), n + 1)));
        return text;
    }
    // The label as a person reads it: "&&" is "&", a lone "&" marks the shortcut.
    std::wstring Name() const
    {
        const std::wstring text = Text();
        std::wstring name;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Stepping past the "&" makes the line below add the character after it, whichever
            // that is: "&Stop" gives "Stop" and "R&&D" gives "R&D". An "&" at the very end has
            // nothing after it and is dropped.
            if (text[i] == L'&' && i + 1 < text.size())
                ++i;
            else if (text[i] == L'&')
                continue;
            name += text[i];
        }
        return name;
    }

    // Starts at one: the creator's reference, which passes to the subclass once that is installed.
    LONG refs_ = 1;
    HWND button_;
};

LRESULT CALLBACK ButtonSubclass(HWND w, UINT message, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data)
{
    auto* object = reinterpret_cast<ButtonAccessible*>(data);
    switch (message) {
    case WM_GETOBJECT:
        // Object ids are 32-bit and OBJID_CLIENT is negative, so lp is cut to long to compare
        // equal however its upper half was filled. LresultFromObject takes the references it
        // needs, so the subclass keeps its own. Requests for other ids fall through to the default
        // handling.
        if (static_cast<long>(lp) == OBJID_CLIENT)
            return LresultFromObject(kIidAccessible, wp, static_cast<IAccessible*>(object));
        break;
    case WM_NCDESTROY:
        // WM_NCDESTROY is the last message a window gets. Forget() must come before Release(),
        // which may delete the object; if clients still hold it, they now get
        // CO_E_OBJNOTCONNECTED. The message is still passed on below.
        RemoveWindowSubclass(w, ButtonSubclass, kSubclassId);
        object->Forget();
        object->Release();
        break;
    default:
        break;
    }
    return DefSubclassProc(w, message, wp, lp);
}

} // namespace

void TellAssistiveTechnology(HWND button)
{
    // On success the subclass owns the object's first reference until WM_NCDESTROY. If it cannot
    // be installed, Release() deletes the object and the button keeps its standard accessibility.
    auto* object = new ButtonAccessible(button);
    if (!SetWindowSubclass(button, ButtonSubclass, kSubclassId, reinterpret_cast<DWORD_PTR>(object)))
        object->Release();
}

} // namespace ui::detail
