// The credential store on Linux: the desktop's Secret Service (gnome-keyring, KWallet) via
// libsecret.
#pragma once
#include <memory>

#include "pellora/secrets.hpp"

namespace pellora {

// Entries live in the default collection under our schema, looked up by their target name alone.
// Never falls back to anything but the Secret Service.
std::unique_ptr<SecretStore> make_secret_store();

}  // namespace pellora
