// What one platform supplies to the host: its desktop, tray, opener, notifier and credential store.
#pragma once
#include <memory>

#include "pellora/desktop.hpp"
#include "pellora/notifier.hpp"
#include "pellora/opener.hpp"
#include "pellora/secrets.hpp"
#include "pellora/tray.hpp"

namespace pellora {

struct Platform {
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<Opener> opener;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<SecretStore> secrets;
};

// Defined once per platform layer; none of the backends opens a file, socket or bus connection
// before it is first used.
Platform make_platform();

}  // namespace pellora
