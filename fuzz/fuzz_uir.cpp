// fuzz_uir: the user-interface file reader on arbitrary bytes, with the
// handler names the loader registers (controls: Transfert, Langue; panels:
// Sortir).
//
// Each input is read for both panels the loader loads (the connection prompt,
// 2, and the main panel, 3). Rules checked: the reader returns one of its
// three results and never throws; a failure says why; a panel it accepts is
// the one asked for, binds only registered handlers, and has no two controls
// of the same number; and reading is deterministic.
#include "ui/controls.h"
#include "ui/uir_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

} // namespace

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
    }
    return 0;
}
