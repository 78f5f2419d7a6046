// The game window's input: SDL events to console buttons through the bindings, gamepad sticks and triggers,
// rumble, the full-screen key, close requests, and the navigation events the quit prompt reads.
#include <SDL3/SDL.h>

#include <algorithm>

#include "runtime/host/presenter.h"

namespace kv::runtime {
namespace {

// Left-stick navigation: a push past this starts a direction; back inside the centre band re-arms it.
constexpr int kStickNavOn = 16000;
// The gap between the two limits stops a trembling stick from repeating a step. A push to 16000
// starts a direction, 10000 keeps it, and only 7999 or less allows the same direction again.
constexpr int kStickNavCentre = 7999;
// Triggers act as buttons with hysteresis: pressed above 18000, kept above 12000.
constexpr int kTriggerPress = 18000;
// Example: 18001 presses, 15000 keeps the button down, 12000 releases it, and 15000 after that
// does not press it again.
constexpr int kTriggerKeep = 12000;
// A rumble request keeps the motors running until the next one.
constexpr Uint32 kRumbleMs = 60000;

// Removes each copy of the value. Callers use it before adding an input again, so a held list has
// one entry per key or button.
void remove_value(std::vector<std::int32_t>& list, std::int32_t value) {
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

bool contains(const std::vector<std::int32_t>& list, std::int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

void Presenter::apply_bindings(const settings::InputBindings& bindings) {
  for (std::size_t i = 0; i < 16; ++i) {
    key_bindings[i] = static_cast<std::int32_t>(bindings.keys[i]);
    pad_bindings[i] = bindings.pads[i];
  }
  // Masks built from the old bindings would leave buttons stuck, so all of them go. A key that is
  // still down counts again with its next key-down event, auto-repeat included.
  held_keys.clear();
  held_pad_buttons.clear();
  blocked_keys.clear();
  blocked_pad_buttons.clear();
  key_buttons = 0;
  pad_buttons = 0;
  trigger_buttons = 0;
  blocked_trigger_buttons = 0;
}

std::uint16_t Presenter::buttons_for_key(std::int32_t key) const {
  // Key 0 stands for no key; without this test it would match every button left unbound.
  if (key == 0) return 0;
  std::uint16_t mask = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // Binding i sets bit i, and one key may drive several buttons: bound at 4 and 14, it gives
    // 0x4010.
    if (key_bindings[i] == key) mask = static_cast<std::uint16_t>(mask | (1u << i));
  }
  return mask;
}

std::uint16_t Presenter::buttons_for_pad(std::int32_t control) const {
  // The unbound value is -1 here and not 0, because 0 is a real SDL gamepad button.
  if (control == -1) return 0;
  std::uint16_t mask = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (pad_bindings[i] == control) mask = static_cast<std::uint16_t>(mask | (1u << i));
  }
  return mask;
}

std::uint16_t Presenter::buttons() const {
  // Blocked keys and gamepad buttons were already left out when their masks were rebuilt. Triggers
  // have no held list, so their blocked bits are removed here.
  return static_cast<std::uint16_t>(key_buttons | pad_buttons | (trigger_buttons & ~blocked_trigger_buttons));
}

bool Presenter::analog_state(std::uint8_t out[4]) const {
  if (gamepad == nullptr) return false;
  const std::int16_t axes[4] = {right_x, right_y, left_x, left_y};
  // Shifts the signed range up and keeps the high byte: -32768 gives 0, 0 gives 128 and 32767
  // gives 255.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((axes[i] + 32768) / 256);
  return true;
}

void Presenter::apply_rumble() {
  if (gamepad == nullptr) return;
  // Multiplying by 257 stretches a byte over the full 16 bits: 255 becomes 65535. The small motor
  // has no strength, only off or full.
  const int strength = std::clamp(rumble_large, 0, 255) * 257;
  if (rumble_small != 0) {
    SDL_RumbleGamepad(gamepad, static_cast<Uint16>(strength), 65535, kRumbleMs);
  } else {
    // With both motors off the duration is 0 as well, which stops a rumble still running.
    SDL_RumbleGamepad(gamepad, static_cast<Uint16>(strength), 0, rumble_large > 0 ? kRumbleMs : 0);
  }
}

void Presenter::rumble(int small, int large) {
  rumble_small = small;
  rumble_large = large;
  // While a prompt is open the request is only stored; stop_rumble(false) applies it later.
  if (gamepad != nullptr && !prompt_open) apply_rumble();
}

// Acts only on a change of state. Closing the prompt does not clear the blocked inputs: each stays
// blocked until it is released, so the press that answered the prompt does not reach the game.
void Presenter::stop_rumble(bool open) {
  if (open == prompt_open) return;
  prompt_open = open;
  if (open) {
    if (gamepad != nullptr) SDL_RumbleGamepad(gamepad, 0, 0, 0);
  } else {
    apply_rumble();
  }
}

// Clears what came from gamepads but leaves the keyboard state and the remembered rumble alone.
void Presenter::reset_gamepad_state() {
  right_x = right_y = left_x = left_y = 0;
  held_pad_buttons.clear();
  blocked_pad_buttons.clear();
  pad_buttons = 0;
  trigger_buttons = 0;
  blocked_trigger_buttons = 0;
  stick_nav = 0;
}

// Events that are not handed out still update the input state, so a caller must repeat this until
// it returns false before buttons() reflects the whole queue.
bool Presenter::poll_events(bool& running, PresenterEvent& event) {
  SDL_Event sdl_event;
  while (SDL_PollEvent(&sdl_event)) {
    if (handle_event(sdl_event, running, event)) return true;
  }
  return false;
}

bool Presenter::handle_event(const SDL_Event& e, bool& running, PresenterEvent& event) {
  switch (e.type) {
    case SDL_EVENT_QUIT:
      // Returns false, so poll_events goes on draining the queue; the caller learns of the request
      // from running.
      running = false;
      return false;
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
      running = false;
      return false;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
      const bool down = e.type == SDL_EVENT_KEY_DOWN;
      const std::int32_t k = e.key.key;
      const bool alt_return = k == SDLK_RETURN && (e.key.mod & SDL_KMOD_ALT) != 0;
      const bool toggle = k == SDLK_F11 || alt_return;
      const bool escape = k == SDLK_ESCAPE;
      const bool repeat = e.key.repeat != 0;
      remove_value(held_keys, k);
      // The full-screen keys and Escape are never recorded as held, so they cannot press a console
      // button even if one is bound to them.
      if (down && !toggle && !escape) {
        held_keys.push_back(k);
        // Only fresh presses are blocked. A key held since before the prompt opened sends repeats,
        // and those must not take it away from the game.
        if (prompt_open && !repeat && !contains(blocked_keys, k)) blocked_keys.push_back(k);
      }
      if (!down) remove_value(blocked_keys, k);
      // Rebuilt from the list instead of clearing bits: when two held keys share a button,
      // releasing one leaves it pressed.
      key_buttons = 0;
      for (std::int32_t held : held_keys) {
        if (!contains(blocked_keys, held))
          key_buttons = static_cast<std::uint16_t>(key_buttons | buttons_for_key(held));
      }
      // Repeats have refreshed the held state by now but are not handed out, which also keeps a
      // held F11 from switching full screen over and over.
      if (repeat) return false;
      if (toggle && down) set_fullscreen_mode(!fullscreen);
      event.key = k;
      event.down = down;
      event.buttons = (toggle || escape) ? 0 : buttons_for_key(k);
      if (escape) {
        // The navigation kind is set on release as well as on press, so a reader has to look at
        // down to tell them apart.
        event.nav = kNavCancel;
      } else if ((k == SDLK_RETURN || k == SDLK_KP_ENTER) && !alt_return) {
        event.nav = kNavConfirm;
      } else if (k == SDLK_LEFT) {
        event.nav = kNavLeft;
      } else if (k == SDLK_RIGHT) {
        event.nav = kNavRight;
      } else {
        event.nav = kNavNone;
      }
      return true;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
      // Axes 4 and 5 are the triggers, so this limit ensures that the default case below sees
      // nothing else.
      if (gamepad == nullptr || e.gaxis.axis > 5) return false;
      // Sticks and triggers count only from the active gamepad, whereas button events below are
      // accepted from any opened one.
      if (e.gaxis.which != SDL_GetGamepadID(gamepad)) return false;
      const int v = e.gaxis.value;
      switch (e.gaxis.axis) {
        case SDL_GAMEPAD_AXIS_LEFTX: {
          left_x = static_cast<std::int16_t>(v);
          int target = 0;
          if (v <= -kStickNavOn) target = -1;
          if (v >= kStickNavOn) target = 1;
          if (target != 0 && target != stick_nav) {
            // Remembered even with no prompt open, so a stick already pushed when the prompt
            // appears does not move the selection until it is centred or pushed the other way.
            stick_nav = target;
            if (prompt_open) {
              event = PresenterEvent{0, true, 0, target < 0 ? kNavLeft : kNavRight};
              return true;
            }
          } else if (v >= -kStickNavCentre && v <= kStickNavCentre) {
            stick_nav = 0;
          }
          return false;
        }
        case SDL_GAMEPAD_AXIS_LEFTY:
          left_y = static_cast<std::int16_t>(v);
          return false;
        case SDL_GAMEPAD_AXIS_RIGHTX:
          right_x = static_cast<std::int16_t>(v);
          return false;
        case SDL_GAMEPAD_AXIS_RIGHTY:
          right_y = static_cast<std::int16_t>(v);
          return false;
        default: {
          const std::int32_t control = e.gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER ? settings::PAD_TRIGGER_LEFT
                                                                                       : settings::PAD_TRIGGER_RIGHT;
          // An unbound trigger gives an empty mask, and then none of the branches below changes
          // anything.
          const std::uint16_t m = buttons_for_pad(control);
          const auto clear_bits = [m](std::uint16_t& bits) { bits = static_cast<std::uint16_t>(bits & ~m); };
          // The mask itself remembers whether the trigger was down, which selects the limit to
          // compare with.
          if ((trigger_buttons & m) != 0) {
            if (v > kTriggerKeep) {
              trigger_buttons = static_cast<std::uint16_t>(trigger_buttons | m);
            } else {
              clear_bits(trigger_buttons);
              clear_bits(blocked_trigger_buttons);
            }
          } else if (v > kTriggerPress) {
            trigger_buttons = static_cast<std::uint16_t>(trigger_buttons | m);
            if (prompt_open) blocked_trigger_buttons = static_cast<std::uint16_t>(blocked_trigger_buttons | m);
          } else {
            clear_bits(trigger_buttons);
            clear_bits(blocked_trigger_buttons);
          }
          return false;
        }
      }
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
      const bool down = e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
      const std::int32_t b = e.gbutton.button;
      remove_value(held_pad_buttons, b);
      if (down) {
        held_pad_buttons.push_back(b);
        if (prompt_open && !contains(blocked_pad_buttons, b)) blocked_pad_buttons.push_back(b);
      } else {
        remove_value(blocked_pad_buttons, b);
      }
      // Rebuilt like the key mask, so two controls bound to one button do not release each other.
      pad_buttons = 0;
      for (std::int32_t held : held_pad_buttons) {
        if (!contains(blocked_pad_buttons, held)) {
          pad_buttons = static_cast<std::uint16_t>(pad_buttons | buttons_for_pad(held));
        }
      }
      std::uint8_t nav = kNavNone;
      if (b == SDL_GAMEPAD_BUTTON_DPAD_LEFT) nav = kNavLeft;
      if (b == SDL_GAMEPAD_BUTTON_DPAD_RIGHT) nav = kNavRight;
      // Carries the bound buttons even when they are blocked for the game, since the prompt must
      // still see them.
      event = PresenterEvent{0, down, buttons_for_pad(b), nav};
      return true;
    }
    case SDL_EVENT_GAMEPAD_ADDED: {
      SDL_Gamepad* pad = SDL_OpenGamepad(e.gdevice.which);
      if (pad == nullptr) return false;
      // An earlier gamepad stays open, so its buttons keep counting; only its sticks and motors are dropped.
      if (std::find(opened_pads_.begin(), opened_pads_.end(), pad) == opened_pads_.end()) opened_pads_.push_back(pad);
      // The newest gamepad becomes the active one. The reset also drops held buttons of the
      // earlier ones, which count again when next pressed.
      gamepad = pad;
      reset_gamepad_state();
      return false;
    }
    case SDL_EVENT_GAMEPAD_REMOVED: {
      if (gamepad != nullptr && e.gdevice.which == SDL_GetGamepadID(gamepad)) {
        // Taken off the list before it is closed, so that close does not close it a second time.
        opened_pads_.erase(std::remove(opened_pads_.begin(), opened_pads_.end(), gamepad), opened_pads_.end());
        SDL_CloseGamepad(gamepad);
        // No earlier gamepad takes over: until another is added, analog_state returns false and
        // rumble requests are only stored.
        gamepad = nullptr;
        reset_gamepad_state();
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace kv::runtime
