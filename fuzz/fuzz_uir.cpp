// fuzz_uir: the user-interface file reader on arbitrary bytes, with the
// handler names the loader registers (controls: Transfert, Langue; panels:
// Sortir).
//
// Each input is read for both panels the loader loads (the connection prompt,
// 2, and the main panel, 3). Rules checked: the reader returns one of its
// three results and never throws; a failure says why; a panel it accepts is
// the one asked for, binds only registered handlers, and has no two controls
// of the same number; and reading is deterministic. A panel it accepts is then
// loaded from a file by the panel model (over the renderer that shows no
// window): it loads, each control starts with its kind and a timer with its
// interval, and it is discarded again.
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "ui/uir_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char* why, int line)
{
    std::fprintf(stderr, "fuzz_uir: rule broken at line %d: %s\n", line, why);
    std::abort();
}
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : Fail(#cond, __LINE__))

bool IsControlHandler(const std::string& name) { return name == "Transfert" || name == "Langue"; }
bool IsPanelHandler(const std::string& name) { return name == "Sortir"; }

int IgnoreControl(int, int, int) { return 0; }
int IgnorePanel(int, int) { return 0; }

std::filesystem::path scratch;
void RemoveScratch()
{
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
}

// The panel model loads the file that holds `text` as the reader accepted it.
void LoadThroughTheModel(std::string_view text, const ui::uir::PanelDef& def)
{
    const std::string path = (scratch / "panel.uir").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const int panel = ui::LoadPanel(0, path, def.resource);
    FUZZ_CHECK(panel > 0);
    for (const auto& control : def.controls) {
        ui::ControlState state;
        FUZZ_CHECK(ui::GetCtrlState(panel, control.number, &state) == 0);
        FUZZ_CHECK(state.kind == control.kind);
        double interval = 0;
        if (ui::GetTimerInterval(panel, control.number, &interval) == 0)
            FUZZ_CHECK(control.kind == ui::ControlKind::Timer && interval == control.interval);
    }
    FUZZ_CHECK(ui::DiscardPanel(panel) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (ui::InitUserInterface(0, nullptr) != 0)
        std::exit(1);
    ui::RegisterControlCallback("Transfert", IgnoreControl);
    ui::RegisterControlCallback("Langue", IgnoreControl);
    ui::RegisterPanelCallback("Sortir", IgnorePanel);
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                     : std::filesystem::temp_directory_path();
    std::string templ = (base / "fuzz-uir-XXXXXX").string();
    if (!mkdtemp(templ.data())) {
        std::perror("fuzz_uir: mkdtemp");
        std::exit(1);
    }
    scratch = templ;
    std::atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ui::uir::HandlerNames names{IsControlHandler, IsPanelHandler};
    for (int resource : {ui::PANEL_PROMPT, ui::PANEL_MAIN}) {
        ui::uir::PanelDef def;
        std::string why;
        const int rc = ui::uir::ParsePanel(text, resource, names, &def, &why);
        FUZZ_CHECK(rc == 0 || rc == ui::ERR_BAD_FILE || rc == ui::ERR_NO_RESOURCE);
        if (rc != 0) {
            FUZZ_CHECK(!why.empty());
            continue;
        }
        FUZZ_CHECK(def.resource == resource);
        FUZZ_CHECK(def.closeHandler.empty() || IsPanelHandler(def.closeHandler));
        std::set<int> numbers;
        for (const auto& control : def.controls) {
            FUZZ_CHECK(control.handler.empty() || IsControlHandler(control.handler));
            FUZZ_CHECK(numbers.insert(control.number).second);
        }
        ui::uir::PanelDef again;
        FUZZ_CHECK(ui::uir::ParsePanel(text, resource, names, &again, nullptr) == 0);
        FUZZ_CHECK(again.controls.size() == def.controls.size() && again.title == def.title);
        LoadThroughTheModel(text, def);
    }
    return 0;
}
