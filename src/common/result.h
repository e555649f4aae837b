// Result<T, E>: the value of every fallible operation whose failure is part of its contract.
//
// The error convention of the whole project, and the one way to build an error type:
//  * Each module has its error types, each a class deriving from vask::FieldError
//    (common/error_fields.h): an enumeration of its variants in their specified order and a
//    table of VariantRow rows, one per variant, giving the variant's name and its fixed English
//    message template. A variant's payload is a list of named fields (numbers, texts, paths,
//    identifiers, other errors), rendered into the template for the message and listed in the
//    debug form ("Name", "Name(inner)", "Name { field: value }"). The cause, if any, is the held
//    error, the held error's own cause (a transparent wrapper) or a separately kept one.
//    (consensus/errors_vocabulary.h is the same helper with the row table as a template
//    parameter, for the many consensus vocabularies whose variants carry one value each.)
//    No error type keeps a text table, a quoting function or a debug-form writer of its own;
//    the one hand-written error value is the JSON reader's JsonError, a text and its position
//    in serde_json's form (Error("text", line: L, column: C)).
//  * Every operating-system failure (errno, a child process, a socket, a file read) is a
//    vask::IoError (common/io_error.h), carrying its kind, the errno value and an optional
//    context or fixed text; modules wrap it as a cause, never copy it.
//  * Functions return Result<T, ModuleError>. Decoders and validators run on untrusted input in
//    loops: errors are values there, never exceptions.
//  * VASK_TRY(expr) evaluates a Result, returns its error from the enclosing function if it
//    failed, and otherwise yields the value (statement expression; g++ and nvcc accept it).
//  * vask::fatal(message) ends the process for broken invariants.
//  * format_chain and format_report (common/error.h) render an error and its causes; the miner
//    and the prover print a failure with format_report (the launcher prints its name form).
//
// The one sanctioned exception: the GPU replay worker (src/replay) reports its program-level
// failures, whose messages are fixed step texts, as C++ exceptions thrown from deep inside its
// CUDA drivers; its entry `run_program` catches them and turns each into its "error: " line and
// exit status. Nothing else throws for an expected failure, and no exception crosses a library
// boundary.
#pragma once

#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace vask {

[[noreturn]] void fatal_result_access(const char* what) noexcept;

// Wraps an error so it converts to Result<T, E> for any T.
template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                          !std::is_same_v<std::decay_t<U>, Result> && !std::is_constructible_v<E, U&&>,
                                      int> = 0>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    if (!ok()) fatal_result_access("value() of a failed Result");
    return std::get<0>(v_);
  }
  const T& value() const& {
    if (!ok()) fatal_result_access("value() of a failed Result");
    return std::get<0>(v_);
  }
  T&& value() && {
    if (!ok()) fatal_result_access("value() of a failed Result");
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & {
    if (ok()) fatal_result_access("error() of a successful Result");
    return std::get<1>(v_);
  }
  const E& error() const& {
    if (ok()) fatal_result_access("error() of a successful Result");
    return std::get<1>(v_);
  }
  E&& error() && {
    if (ok()) fatal_result_access("error() of a successful Result");
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F>
  Result(Err<F> e) : err_(E(std::move(e.error))), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  void value() const {
    if (!ok()) fatal_result_access("value() of a failed Result");
  }
  E& error() & {
    if (ok()) fatal_result_access("error() of a successful Result");
    return *err_;
  }
  const E& error() const& {
    if (ok()) fatal_result_access("error() of a successful Result");
    return *err_;
  }
  E&& error() && {
    if (ok()) fatal_result_access("error() of a successful Result");
    return std::move(*err_);
  }

 private:
  // optional-like storage without requiring E to be default constructible
  struct Box {
    Box() = default;
    explicit Box(E&& e) : v(std::in_place_index<1>, std::move(e)) {}
    E& operator*() { return std::get<1>(v); }
    const E& operator*() const { return std::get<1>(v); }
    std::variant<std::monostate, E> v;
  };
  Box err_;
  bool failed_ = false;
};

// An "ok" value for Result<void, E>.
struct Ok {
  template <class E>
  operator Result<void, E>() const {
    return Result<void, E>();
  }
};
inline constexpr Ok ok_void{};

}  // namespace vask

// Propagates the error of a Result (converted to the enclosing function's error type), or
// yields its value.
#define VASK_TRY(expr)                                                                   \
  ({                                                                                     \
    auto&& vask_try_result_ = (expr);                                                    \
    if (!vask_try_result_.ok()) return ::vask::Err{std::move(vask_try_result_).error()}; \
    std::move(vask_try_result_).value();                                                 \
  })

// Like VASK_TRY, but maps the error through `fn` (error -> enclosing error type) first.
#define VASK_TRY_MAP(expr, fn)                                                                 \
  ({                                                                                           \
    auto&& vask_try_result_ = (expr);                                                          \
    if (!vask_try_result_.ok()) return ::vask::Err{(fn)(std::move(vask_try_result_).error())}; \
    std::move(vask_try_result_).value();                                                       \
  })
