#pragma once

namespace brv::mail {

// Initialises the MIME library once per process, before other threads start.
void init_mail_library();

}  // namespace brv::mail
