#pragma once
// A Console that passes every call on to another one, so that a wrapper
// overrides only what it is about.

#include <memory>
#include <utility>

#include "base/console.h"

namespace tallyhaven {

class ForwardingConsole : public Console {
 public:
  explicit ForwardingConsole(std::shared_ptr<Console> inner) : inner_(std::move(inner)) {}

  void out(std::string_view text) override { inner_->out(text); }
  void err(std::string_view text) override { inner_->err(text); }
  bool failed() const override { return inner_->failed(); }
  void item(std::string_view text) override { inner_->item(text); }
  void detail(std::string_view text) override { inner_->detail(text); }
  void progress(const ProgressStep& step) override { inner_->progress(step); }
  void end_progress() override { inner_->end_progress(); }

 private:
  std::shared_ptr<Console> inner_;
};

}  // namespace tallyhaven
