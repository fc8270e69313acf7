#include "mail/mail_library.h"

#include <gmime/gmime.h>

namespace brv::mail {

void init_mail_library()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    g_mime_init();
}

}  // namespace brv::mail
