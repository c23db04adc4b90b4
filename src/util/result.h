// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Errors a user can see travel as values carrying their exact text.
#include <expected>
#include <string>

namespace tovanu {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace tovanu
