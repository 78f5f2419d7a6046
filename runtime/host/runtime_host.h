// The runtime's links to its windows: the game window's presenter and the KV_SHOT window's presenter.
#pragma once

namespace kv::runtime {

class Presenter;
class Runtime;

/// The game window (not owned); null in headless runs.
Presenter*& runtime_presenter(Runtime& runtime);
/// The KV_SHOT window (not owned); null unless screenshots were asked for and the window opened.
Presenter*& runtime_shot_presenter(Runtime& runtime);

/// Forgets both windows (tests).
void runtime_host_reset();

}  // namespace kv::runtime
