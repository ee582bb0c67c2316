/*
 * Holds the user's messages in five languages and hands them out by row and current language. One
 * global index picks the column, and each lookup reads it afresh, so a change of language shows in
 * the next text fetched, while strings already handed out keep their old wording. The texts go out
 * byte for byte, with no conversion to UTF-8 and no filling in of placeholders. In the table a
 * literal is closed after a hex escape when the next letter is also a hex digit: "Dur\xE9" "e" in
 * one piece would read as the escape \xE9e, which does not fit a char.
 */
#include "base/languages.h"

// Column of LanguageText that Text reads: 0 French, 1 English, 2 German, 3 Spanish, 4 Italian.
// French therefore applies until another value is stored. The numbers follow the order of the
// strings inside each row, so reordering the columns changes what a stored index means. It is a
// plain int with no lock or atomic access: store it before other threads start calling Text, or
// keep both on one thread. A value outside the columns is not corrected here but dealt with at
// each lookup.
int LanguageIndex = 0;

// Windows-1252 bytes, columns French, English, German, Spanish, Italian. The
// stray full stops at the start of some second lines and the Italian double
// space are part of the texts as the product has always shown them.
const char* const LanguageText[LANGUAGE_TEXT_ROWS][LANGUAGE_COUNT] = {
    // QuitLabel
    {"__Quitter", "__Quit", "__Beenden", "__Salir", "__Esci"},
    // ErrorTitle
    {"Erreur", "Error", "Fehler", "Error", "Errore"},
    // FileNotFound
    {"Fichier introuvable.", "File not found.", "File nicht gefunden.", "Fichero no encontrado.",
     "Impossibile trovare il file."},
    // ConnectInstructions
    {"- Brancher le cordon USB.\n    Les drivers USB sont disponibles dans le r\xE9pertoire "
     "'loaderRV2207-KD818\\DriverUSB'.\n- D\xE9marrer en appuyant sur la touche 'MEM' pendant 5 secondes.",
     "- Connect USB cable.\n    USB drivers are available in directory 'loaderRV2207-KD818\\DriverUSB'.\n- "
     "Then start by pressing the 'MEM' key for 5s.",
     "- Schlie\xDF"
     "en Sie das USB-Kabel.\n    Die USB-Treiber stehen im Verzeichnis 'loaderRV2207-KD818\\DriverUSB' zur "
     "Verf\xFCgung.\n- Starten Sie dann mit der 'MEM' Taste 5 Sekunden lang.",
     "- Conectar el cord\xF3n USB.\n    Los drivers USB est\xE1n disponibles en el repertorio "
     "'loaderRV2207-KD818\\DriverUSB'.\n- Luego arrancar pulsando la tecla 'MEM' durante 5 segundos.",
     "- Collegare il cavo USB.\n    I driver USB sono disponibili nel directory  "
     "'loaderRV2207-KD818\\DriverUSB'.\n- Quindi avviare premendo il tasto 'MEM' per 5 secondi."},
    // TransferInterrupted
    {"\nTransfert interrompu ...\n", "\nTransfer interrupted ...\n",
     "\n\xDC"
     "bertragung unterbrochen ...\n",
     "\nTransferencia interrumpida ...\n", "\nTrasferimento interrotto ...\n"},
    // TransferError
    {"Erreur de transfert.\nRecommencer l'op\xE9ration.\n", "Transfer error.\n.Repeat the operation.\n",
     "Fehler.\n.Wiederholen Sie den Vorgang.\n", "Error de transferencia.\n.Repetir la operaci\xF3n.\n",
     "Errore di trasferimento.\nRipetere l'operazione.\n"},
    // DurationWord
    {"Dur\xE9"
     "e",
     "Duration", "Dauer", "Duraci\xF3n", "Durata"},
    // MinutesWord
    {"minutes", "minutes", "Minuten", "minutos", "minuti"},
    // DetectedWord
    {"d\xE9tect\xE9", "detected", "erkannt", "detectados", "rilevato"},
    // BatteryWarning
    {"Les batteries doivent \xEAtre charg\xE9"
     "es pour effectuer la mise \xE0 jour",
     "The batteries must be charged to update",
     "Die Batterien m\xFCssen aufgeladen werden, um das Update durchzuf\xFChren",
     "Las bater\xED"
     "as se deben cargar a realizar la actualizaci\xF3n",
     "Le batterie devono essere caricate per eseguire l'aggiornamento"},
    // What an update that failed left the instrument in, and what to do next
    // (%1: blocks written, %2: blocks of the image).
    // InstrumentUntouched
    {"L'instrument n'a pas \xE9t\xE9 modifi\xE9 : appuyer sur Start et maintenir \xE0 nouveau la touche "
     "'MEM' pendant 5 secondes.\n",
     "The instrument was not changed: press Start and hold the 'MEM' key for 5s again.\n",
     "Das Ger\xE4t wurde nicht ver\xE4ndert: Start dr\xFC"
     "cken und die 'MEM' Taste erneut 5 Sekunden lang halten.\n",
     "El instrumento no ha sido modificado: pulsar Start y mantener otra vez la tecla 'MEM' durante 5 "
     "segundos.\n",
     "Lo strumento non \xE8 stato modificato: premere Start e tenere di nuovo premuto il tasto 'MEM' per 5 "
     "secondi.\n"},
    // InstrumentWithoutFirmware
    {"L'instrument ne contient plus de firmware utilisable (%1 blocs \xE9"
     "crits sur %2) : red\xE9marrer son bootloader (touche 'MEM' pendant 5 secondes) et refaire la mise \xE0 "
     "jour.\n",
     "The instrument holds no usable firmware (%1 of %2 blocks written): restart its bootloader ('MEM' key "
     "for 5s) and update it again.\n",
     "Das Ger\xE4t enth\xE4lt keine verwendbare Firmware (%1 von %2 Bl\xF6"
     "cken geschrieben): den Bootloader neu starten ('MEM' Taste 5 Sekunden lang) und das Update "
     "wiederholen.\n",
     "El instrumento no contiene firmware utilizable (%1 de %2 bloques escritos): reiniciar su bootloader "
     "(tecla 'MEM' durante 5 segundos) y repetir la actualizaci\xF3n.\n",
     "Lo strumento non contiene firmware utilizzabile (%1 di %2 blocchi scritti): riavviare il bootloader "
     "(tasto 'MEM' per 5 secondi) e ripetere l'aggiornamento.\n"},
    // InstrumentLineLost
    {"La liaison avec l'instrument a \xE9t\xE9 perdue : rebrancher d'abord le cordon USB, puis red\xE9marrer "
     "son bootloader (touche 'MEM' pendant 5 secondes) et refaire la mise \xE0 jour.\n",
     "The line to the instrument was lost: reconnect the USB cable first, then restart its bootloader ('MEM' "
     "key for 5s) and update it again.\n",
     "Die Verbindung zum Ger\xE4t ist abgebrochen: zuerst das USB-Kabel wieder anschlie\xDF"
     "en, dann den Bootloader neu starten ('MEM' Taste 5 Sekunden lang) und das Update wiederholen.\n",
     "Se perdi\xF3 la conexi\xF3n con el instrumento: primero volver a conectar el cord\xF3n USB, luego "
     "reiniciar su bootloader (tecla 'MEM' durante 5 segundos) y repetir la actualizaci\xF3n.\n",
     "Il collegamento con lo strumento \xE8 stato perso: ricollegare prima il cavo USB, poi riavviare il "
     "bootloader (tasto 'MEM' per 5 secondi) e ripetere l'aggiornamento.\n"},
    // InstrumentStateUnknown: "START" went out and the instrument never
    // confirmed it; it may have begun erasing.
    {"L'instrument n'a pas confirm\xE9 le d\xE9"
     "but de la mise \xE0 jour : son \xE9tat est inconnu. "
     "Red\xE9marrer son bootloader (touche 'MEM' pendant 5 secondes) et refaire la mise \xE0 jour.\n",
     "The instrument did not confirm the start of the update: its state is unknown. Restart its bootloader "
     "('MEM' key for 5s) and update it again.\n",
     "Das Ger\xE4t hat den Beginn des Updates nicht best\xE4tigt: sein Zustand ist unbekannt. Den Bootloader "
     "neu starten ('MEM' Taste 5 Sekunden lang) und das Update wiederholen.\n",
     "El instrumento no confirm\xF3 el inicio de la actualizaci\xF3n: su estado es desconocido. Reiniciar su "
     "bootloader (tecla 'MEM' durante 5 segundos) y repetir la actualizaci\xF3n.\n",
     "Lo strumento non ha confermato l'inizio dell'aggiornamento: il suo stato \xE8 sconosciuto. Riavviare "
     "il "
     "bootloader (tasto 'MEM' per 5 secondi) e ripetere l'aggiornamento.\n"},
    // RemainingLabel: the caption of the time an update still needs
    {"Temps restant", "Time remaining", "Restzeit", "Tiempo restante", "Tempo rimanente"},

    // Why a firmware release was refused: the check that refused it, as the
    // box names it (update/release_gate.h gives the reason's code after it).
    // ReleaseSignatureMissing
    {"Le firmware n'est pas sign\xE9.", "The firmware is not signed.", "Die Firmware ist nicht signiert.",
     "El firmware no est\xE1 firmado.", "Il firmware non \xE8 firmato."},
    // ReleaseSignatureMalformed
    {"La signature du firmware est illisible.", "The firmware's signature cannot be read.",
     "Die Signatur der Firmware ist unlesbar.", "La firma del firmware es ilegible.",
     "La firma del firmware \xE8 illeggibile."},
    // ReleaseSignatureInvalid
    {"La signature ne correspond pas au firmware.", "The signature does not match the firmware.",
     "Die Signatur passt nicht zur Firmware.", "La firma no corresponde al firmware.",
     "La firma non corrisponde al firmware."},
    // ReleaseKeyUnknown
    {"Le firmware est sign\xE9 par une cl\xE9 inconnue.", "The firmware is signed by an unknown key.",
     "Die Firmware ist mit einem unbekannten Schl\xFCssel signiert.",
     "El firmware est\xE1 firmado con una clave desconocida.",
     "Il firmware \xE8 firmato con una chiave sconosciuta."},
    // ReleaseKeyRevoked
    {"Le firmware est sign\xE9 par une cl\xE9 r\xE9voqu\xE9"
     "e.",
     "The firmware is signed by a revoked key.",
     "Die Firmware ist mit einem widerrufenen Schl\xFCssel signiert.",
     "El firmware est\xE1 firmado con una clave revocada.",
     "Il firmware \xE8 firmato con una chiave revocata."},
    // ReleaseExpiredText
    {"Ce firmware a expir\xE9.", "This firmware has expired.", "Diese Firmware ist abgelaufen.",
     "Este firmware ha caducado.", "Questo firmware \xE8 scaduto."},
    // ReleaseLoaderTooOld
    {"Ce firmware demande une version plus r\xE9"
     "cente du loader.",
     "This firmware needs a newer loader.", "Diese Firmware braucht einen neueren Loader.",
     "Este firmware requiere un loader m\xE1s reciente.",
     "Questo firmware richiede un loader pi\xF9 recente."},
    // ReleaseWrongBootloader
    {"Ce firmware n'est pas pour cet instrument (bootloader).",
     "This firmware is not for this instrument (bootloader).",
     "Diese Firmware ist nicht f\xFCr dieses Ger\xE4t (Bootloader).",
     "Este firmware no es para este instrumento (bootloader).",
     "Questo firmware non \xE8 per questo strumento (bootloader)."},
    // ReleaseWrongBootloaderVersion
    {"Ce firmware n'est pas pour la version du bootloader de cet instrument.",
     "This firmware is not for this instrument's bootloader version.",
     "Diese Firmware passt nicht zur Bootloader-Version dieses Ger\xE4ts.",
     "Este firmware no es para la versi\xF3n del bootloader de este instrumento.",
     "Questo firmware non \xE8 per la versione del bootloader di questo strumento."},
};

// Returns a fresh copy, so the caller may edit the string without touching the table. The id is
// used directly as the row number and is not checked, so it must lie from 0 to LANGUAGE_TEXT_ROWS
// - 1, and the order of LanguageTextId must match the order of the rows: a text added to one has
// to be added at the same place in the other. Too few rows would still compile, leaving null
// pointers at the end, and building a std::string from null is undefined.
// InstrumentWithoutFirmware comes back with %1 and %2 still in it, for the caller to replace.
std::string Text(LanguageTextId id)
{
    // An index outside the table counts as French for this lookup only; LanguageIndex keeps its
    // value. With five columns, 4 stays 4 and gives Italian, while 5 and -1 both become 0. Without
    // the lower bound a negative index would read in front of the row, and without the upper one 5
    // would land in the next row or past the table's end. A sixth language needs LANGUAGE_COUNT
    // raised and a sixth string in every row, as a missing one would be a null pointer.
    int language = (LanguageIndex >= 0 && LanguageIndex < LANGUAGE_COUNT) ? LanguageIndex : 0;
    // The row is picked first, then the column: MinutesWord with language 2 gives "Minuten", and
    // with an index of 9, turned into 0 above, "minutes". The std::string is built up to the
    // literal's terminating null, so a text cannot hold a null byte of its own. Leading and
    // trailing line breaks belong to the text and come along: TransferInterrupted starts and ends
    // with one, FileNotFound has none, so code that joins texts must look at the row before adding
    // its own.
    return LanguageText[id][language];
}
