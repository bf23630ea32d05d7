// The text a call's outcome travels back to the page in.
#pragma once
#include <string>

#include "pellora/outcome.hpp"

namespace pellora::bridge {

// {"ok":true,"value":<value>} or {"ok":false,"error":"<text>","code":"<code>"}; the refusal of a
// message the host could not read (message.malformed) carries no code. The page-side shim's invoke
// turns a failure into a rejection with the plain text; its call hands the page the envelope
// itself, code always included. Built on the thread that settled the call, so a large answer
// costs a worker, not the main loop.
std::string reply_envelope(const Outcome& outcome);

}  // namespace pellora::bridge
