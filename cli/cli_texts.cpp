/*
 * Keeps a table of short messages in five languages and returns one of them with its numbered
 * places filled in. The row is the CliTextId value and the column the language, so rows must stand
 * in the enum's order: two swapped rows still compile but print the wrong sentence, and a row left
 * out would leave null pointers at the end, from which no string may be built. CliText takes the
 * column from the shared LanguageIndex, read at each call, CliTextInEnglish from a constant; both
 * pass the text to Filled, which returns a new string.
 */
#include "cli/cli_texts.h"

#include "base/languages.h"

namespace {

// UTF-8, columns French, English, German, Spanish, Italian.
const char* const CLI_TEXTS[CLI_TEXT_COUNT][LANGUAGE_COUNT] = {
    // WaitingOn
    {"Attente du bootloader sur %1 :", "Waiting for the bootloader on %1:",
     "Warten auf den Bootloader an %1:", "Esperando el bootloader en %1:", "In attesa del bootloader su %1:"},
    // NoPortYet
    {"aucun port pour l'instant", "no port yet", "noch keinem Port", "ningún puerto todavía",
     "nessuna porta per ora"},
    // InterruptRefused
    {"Interruption refusée : l'instrument efface ou programme sa mémoire flash et resterait à moitié écrit. "
     "Interrompre encore une fois pour quitter quand même.",
     "Interrupt refused: the instrument is erasing or programming its flash and would be left half-written. "
     "Interrupt again to quit anyway.",
     "Unterbrechung abgelehnt: das Gerät löscht oder programmiert seinen Flash-Speicher und bliebe halb "
     "beschrieben. Erneut unterbrechen, um trotzdem zu beenden.",
     "Interrupción rechazada: el instrumento está borrando o programando su memoria flash y quedaría a medio "
     "escribir. Interrumpir otra vez para salir de todos modos.",
     "Interruzione rifiutata: lo strumento sta cancellando o programmando la sua memoria flash e resterebbe "
     "scritto a metà. Interrompere di nuovo per uscire comunque."},
    // NextInstrument
    {"Mis à jour : %1, en échec : %2. Brancher l'instrument suivant.",
     "Updated: %1, failed: %2. Connect the next instrument.",
     "Aktualisiert: %1, fehlgeschlagen: %2. Das nächste Gerät anschließen.",
     "Actualizados: %1, fallidos: %2. Conectar el instrumento siguiente.",
     "Aggiornati: %1, falliti: %2. Collegare lo strumento successivo."},
    // NoBootloaderWithin
    {"Aucun bootloader ne s'est annoncé en %1 s.", "No bootloader announced itself within %1 s.",
     "Kein Bootloader hat sich innerhalb von %1 s gemeldet.", "Ningún bootloader se ha anunciado en %1 s.",
     "Nessun bootloader si è annunciato entro %1 s."},
    // Interrupted
    {"Interrompu.", "Interrupted.", "Unterbrochen.", "Interrumpido.", "Interrotto."},
    // InterruptedDuringUpdate
    {"Interrompu pendant la mise à jour : l'instrument ne contient plus de firmware utilisable.",
     "Interrupted during the update: the instrument holds no usable firmware.",
     "Während des Updates unterbrochen: das Gerät enthält keine verwendbare Firmware.",
     "Interrumpido durante la actualización: el instrumento no contiene firmware utilizable.",
     "Interrotto durante l'aggiornamento: lo strumento non contiene firmware utilizzabile."},
    // ImageRefusedAtBanner
    {"L'image a été refusée quand le bootloader s'est annoncé.",
     "The image was refused when the bootloader announced itself.",
     "Das Image wurde abgelehnt, als sich der Bootloader meldete.",
     "La imagen fue rechazada cuando el bootloader se anunció.",
     "L'immagine è stata rifiutata quando il bootloader si è annunciato."},
    // UntouchedState
    {"L'instrument n'a pas été modifié : relancer la commande et maintenir à nouveau la touche 'MEM' pendant "
     "5 "
     "secondes.",
     "The instrument was not changed: run the command again and hold the 'MEM' key for 5s again.",
     "Das Gerät wurde nicht verändert: den Befehl erneut ausführen und die 'MEM' Taste erneut 5 Sekunden "
     "lang "
     "halten.",
     "El instrumento no ha sido modificado: repetir la orden y mantener otra vez la tecla 'MEM' durante 5 "
     "segundos.",
     "Lo strumento non è stato modificato: rilanciare il comando e tenere di nuovo premuto il tasto 'MEM' "
     "per 5 "
     "secondi."},
    // SessionUnavailable
    {"cette mise à jour ne peut pas retenir la fin de la session (déconnexion, arrêt, veille) : %1",
     "this update cannot keep the session from ending (log out, shut down, sleep): %1",
     "dieses Update kann das Ende der Sitzung (Abmelden, Herunterfahren, Ruhezustand) nicht aufhalten: %1",
     "esta actualización no puede impedir el fin de la sesión (cierre, apagado, suspensión): %1",
     "questo aggiornamento non può impedire la fine della sessione (disconnessione, arresto, sospensione): "
     "%1"},
    // UpdatedWord
    {"mis à jour", "updated", "aktualisiert", "actualizado", "aggiornato"},
    // FailedWord
    {"échec", "failed", "fehlgeschlagen", "fallido", "fallito"},
    // BlocksWord
    {"blocs", "blocks", "Blöcke", "bloques", "blocchi"},
    // ReportWord
    {"rapport", "report", "Bericht", "informe", "rapporto"},
    // BlockWord
    {"bloc", "block", "Block", "bloque", "blocco"},
    // RemainingWord
    {"reste", "remaining", "Rest", "resta", "resta"},
    // WaitingForBootloader
    {"attente du bootloader", "waiting for the bootloader", "Warten auf den Bootloader",
     "esperando el bootloader", "in attesa del bootloader"},
    // BootloaderFoundOn
    {"bootloader trouvé sur %1", "bootloader found on %1", "Bootloader gefunden an %1",
     "bootloader encontrado en %1", "bootloader trovato su %1"},
    // Erasing
    {"effacement", "erasing", "Löschen", "borrando", "cancellazione"},
    // UpdatedBlocksIn
    {"mis à jour, %1 blocs en %2", "updated, %1 blocks in %2", "aktualisiert, %1 Blöcke in %2",
     "actualizado, %1 bloques en %2", "aggiornato, %1 blocchi in %2"},
    // KilledBySignal
    {"tué par le signal %1", "killed by signal %1", "durch Signal %1 beendet", "terminado por la señal %1",
     "terminato dal segnale %1"},
    // EndedWithCode
    {"terminé avec le code de sortie %1", "ended with exit code %1", "mit Exit-Code %1 beendet",
     "terminado con el código de salida %1", "terminato con il codice di uscita %1"},
    // DuringBlock
    {"pendant le bloc %1", "during block %1", "während Block %1", "durante el bloque %1",
     "durante il blocco %1"},
    // PortsSummary
    {"%1 ports : %2 mis à jour, %3 en échec, %4 sans mise à jour",
     "%1 ports: %2 updated, %3 failed, %4 without an update",
     "%1 Ports: %2 aktualisiert, %3 fehlgeschlagen, %4 ohne Update",
     "%1 puertos: %2 actualizados, %3 fallidos, %4 sin actualización",
     "%1 porte: %2 aggiornate, %3 fallite, %4 senza aggiornamento"},
};

// The column of English in CLI_TEXTS, counted from 0. It must move with the columns: it is both
// the fallback of CliText and the fixed choice of CliTextInEnglish.
constexpr int ENGLISH = 1;

// Replaces "%1", "%2" ... by the first, second ... value in one pass from left to right. With
// {"3", "2", "1", "0"}, "%1 ports: %2 updated, %3 failed, %4 without an update" becomes "3 ports:
// 2 updated, 1 failed, 0 without an update". A place may stand anywhere in the sentence and be
// used more than once, so each translation keeps its own word order.
std::string Filled(const std::string& text, std::initializer_list<std::string> values)
{
    // Built apart from `text`, so a value put in is not scanned again: a port name that held "%2"
    // would come out as it is.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The character after this one as an index: '1' gives 0, '2' gives 1. A character below
        // '1' gives a negative difference, which the cast turns into a huge number, so the one
        // test against values.size() below refuses it too. At the last character there is nothing
        // to read ahead, and values.size() stands for "no value". Only one digit is read: "%10"
        // would be the first value followed by "0".
        const std::size_t n =
            i + 1 < text.size() ? static_cast<std::size_t>(text[i + 1] - '1') : values.size();
        // A '%' with no value for it is ordinary text: with a single value, "%2" gives n = 1,
        // which is not below 1, and both characters are copied.
        if (text[i] == '%' && n < values.size()) {
            // An initializer_list has no operator[]; its elements lie in one array, so the pointer
            // from begin() is indexed instead.
            out += values.begin()[n];
            // Steps onto the digit, and the loop's own increment then steps past it; without this
            // the digit would be printed after the value.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string CliText(CliTextId id, std::initializer_list<std::string> values)
{
    // Checked at each call because LanguageIndex is set elsewhere: a value outside the table's
    // columns, such as -1, falls back to English rather than reading past the row. `id` has no
    // such check, so it must be a real text and not CLI_TEXT_COUNT.
    const int language = (LanguageIndex >= 0 && LanguageIndex < LANGUAGE_COUNT) ? LanguageIndex : ENGLISH;
    return Filled(CLI_TEXTS[id][language], values);
}

// Does not look at LanguageIndex, so the words a program compares stay the same when the person's
// language changes.
std::string CliTextInEnglish(CliTextId id, std::initializer_list<std::string> values)
{
    return Filled(CLI_TEXTS[id][ENGLISH], values);
}
