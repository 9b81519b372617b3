/*
 * Builds the Italian notice in a fixed order: first where motion and Escape come from, with the
 * reason for each that is tied to the window, then the remedies that fit the findings. It works
 * from the findings alone and probes nothing itself, so the caller must have filled them in.
 */
#include "platform/input/input_notice.h"

namespace turnova::input {

namespace {

// An empty reason gives an empty string, so the sentence never ends in a bare pair of brackets.
std::string because(const std::string& why) { return why.empty() ? std::string() : " (" + why + ")"; }

}  // namespace

std::string inputNotice(const InputFindings& f) {
    const bool motionLacking = f.motion == InputFindings::Motion::Window;
    const bool escapeLacking = f.escape == InputFindings::Escape::Window;
    // From here on at least one of the two is tied to the window, which the remedies below rely
    // on.
    if (!motionLacking && !escapeLacking) return {};

    std::string notice = "In questa sessione ";
    notice += motionLacking ? "il movimento del mouse agisce solo mentre la finestra del programma ha il fuoco" +
                                  because(f.motionWhy)
                            : std::string("il movimento del mouse arriva dai dispositivi di puntamento anche in "
                                          "secondo piano");
    notice += "; ";
    switch (f.escape) {
        case InputFindings::Escape::Portal: notice += "Esc arriva dalla scorciatoia globale del desktop"; break;
        case InputFindings::Escape::Keyboards: notice += "Esc arriva dalle tastiere anche in secondo piano"; break;
        case InputFindings::Escape::Window:
            notice += "Esc agisce solo mentre la finestra ha il fuoco" + because(f.escapeWhy);
            break;
    }
    notice += ".";

    if (!f.wayland)
        notice += " In una sessione X11 il programma legge il movimento e Esc dal server X, senza alcun permesso.";
    // The branches run from the most basic obstacle to the least, and only the first that applies
    // is told: with no device folder, advice on udev or its rule would be of no use. The last
    // branch is reached with the rule installed and motion still lacking.
    if (motionLacking) {
        if (!f.deviceFolder) {
            notice += " Questo sistema non ha " + f.eventDirectory +
                      " (un container, o una macchina senza dispositivi di ingresso): da qui nessun dispositivo si "
                      "può leggere.";
        } else if (!f.udev) {
            notice += " Il demone di udev non è in esecuzione: senza di esso nessuna regola dà l'accesso ai "
                      "dispositivi di puntamento.";
        } else if (!f.pointerRule) {
            notice += " Per il movimento in secondo piano installate la regola udev del pacchetto turnova "
                      "(/usr/lib/udev/rules.d/70-turnova-pointers.rules), che dà all'utente della sessione attiva "
                      "i soli mouse, touchpad e pointing stick, poi scollegate e ricollegate il mouse.";
        } else {
            notice += " La regola udev del pacchetto (70-turnova-pointers.rules) dà i mouse, i touchpad e i "
                      "pointing stick all'utente della sessione attiva: se questa lo è, scollegate e ricollegate "
                      "il mouse, o uscite e rientrate nella sessione.";
        }
    }
    // Outside Wayland this is skipped, since the X11 sentence above already covers Escape.
    if (escapeLacking && f.wayland)
        notice += " Per Esc in secondo piano serve un desktop che offra le scorciatoie globali del suo portale "
                  "(GlobalShortcuts: GNOME 48, KDE Plasma 6 o successivi).";
    // Follows whichever of the two is lacking, but needs the folder: without device nodes,
    // membership of the group would give nothing to read.
    if (f.deviceFolder)
        notice += " In ultimo, il gruppo 'input' (`sudo usermod -aG input $USER`, poi uscire e rientrare nella "
                  "sessione) dà la lettura di tutti i dispositivi di ingresso, ma a rischio: con esso ogni "
                  "programma del vostro utente può leggere tutto ciò che si digita, password comprese.";
    return notice;
}

}  // namespace turnova::input
