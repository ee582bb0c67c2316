/*
 * Turns a commit on a language radio button into the current language index, then rewrites the
 * panel's texts to match. Start-up calls the same handler directly to show the restored language.
 */
#include "app/language_choice.h"

#include "base/languages.h"
#include "app/support_contacts.h"
#include "app/controls.h"
#include "ui/panel.h"

int Langue(int panel, int control, int event)
{
    using namespace ui::main_panel;
    // The range check keeps the index below within 0..4.
    if (event != ui::EVENT_COMMIT || control < LANG_FRENCH || control > LANG_ITALIAN)
        return 0;

    // Set before the Text calls, which are passed no language; button 20 gives 20 - 18 = 2.
    LanguageIndex = control - LANG_FRENCH;
    ui::SetCtrlString(panel, SUPPORT, LanguageIndex == 0 ? SUPPORT_CONTACT_FRENCH : SUPPORT_CONTACT_OTHER);
    // The buttons are not exclusive by themselves: all off, then the chosen one on.
    for (int button = LANG_FRENCH; button <= LANG_ITALIAN; ++button)
        ui::SetCtrlInt(panel, button, 0);
    ui::SetCtrlInt(panel, control, 1);
    ui::SetCtrlLabel(panel, QUIT, Text(QuitLabel));
    ui::SetCtrlString(panel, DURATION, Text(DurationWord) + " : 4 " + Text(MinutesWord));
    ui::SetCtrlLabel(panel, BATTERY, Text(BatteryWarning));
    ui::SetCtrlLabel(panel, REMAINING, Text(RemainingLabel));
    return 0;
}
