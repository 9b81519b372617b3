/*
 * Maps an errno value to a short phrase without a final full stop, so that callers can place it
 * after a path or inside brackets.
 */
#include "platform/input/system_reason.h"

#include <cerrno>
#include <system_error>

namespace turnova::input {

// Takes the error as an argument instead of reading errno, which a later call could have changed
// before the text is built.
std::string systemReason(int error) {
    switch (error) {
        case ENOENT: return "non esiste";
        case EACCES:
        case EPERM: return "permesso di lettura negato";
        case ENOTDIR: return "una parte del percorso non è una cartella";
        case ENAMETOOLONG: return "il percorso è troppo lungo";
        case ELOOP: return "troppi collegamenti simbolici nel percorso";
        case ENODEV:
        case ENXIO: return "il dispositivo non è disponibile";
        case EMFILE:
        case ENFILE: return "troppi file aperti";
        case ENOMEM: return "memoria insufficiente";
        case EIO: return "errore di lettura del dispositivo";
        default: return "errore di sistema (" + std::system_category().message(error) + ")";
    }
}

}  // namespace turnova::input
