#ifndef PELRPC_CLOSURE_H
#define PELRPC_CLOSURE_H

#include <tuple>
#include <type_traits>
#include <utility>

namespace pelrpc {

// A callback: the completion of an asynchronous call or a task of the
// connection manager. One-shot closures delete themselves after their run;
// permanent ones may run any number of times and their holder deletes them.
class closure {
public:
    virtual ~closure() = default;
    virtual void run() = 0;
};

namespace internal {

template <class... Args>
class function_closure : public closure {
public:
    using function = void (*)(Args...);

    template <class... Values>
    function_closure(function target, bool self_deleting, Values&&... values)
        : function_(target), self_deleting_(self_deleting), arguments_(std::forward<Values>(values)...)
    {
    }

    void run() override
    {
        // The call may destroy what the arguments point to, and a one-shot
        // closure goes with it: read nothing of this object after the call.
        const bool self_deleting = self_deleting_;
        std::apply(function_, arguments_);
        if (self_deleting)
            delete this;
    }

private:
    function function_;
    bool self_deleting_;
    std::tuple<std::decay_t<Args>...> arguments_;
};

template <class T, class... Args>
class method_closure : public closure {
public:
    using method = void (T::*)(Args...);

    template <class... Values>
    method_closure(T* object, method target, bool self_deleting, Values&&... values)
        : object_(object), method_(target), self_deleting_(self_deleting), arguments_(std::forward<Values>(values)...)
    {
    }

    void run() override
    {
        const bool self_deleting = self_deleting_;
        std::apply([this](auto&... arguments) { (object_->*method_)(arguments...); }, arguments_);
        if (self_deleting)
            delete this;
    }

private:
    T* object_;
    method method_;
    bool self_deleting_;
    std::tuple<std::decay_t<Args>...> arguments_;
};

template <class A1, class A2, class A3>
using function_closure_3 = function_closure<A1, A2, A3>;
template <class A1, class A2, class A3, class A4>
using function_closure_4 = function_closure<A1, A2, A3, A4>;
template <class A1, class A2, class A3, class A4, class A5>
using function_closure_5 = function_closure<A1, A2, A3, A4, A5>;
template <class T, class A1>
using method_closure_1 = method_closure<T, A1>;
template <class T, class A1, class A2>
using method_closure_2 = method_closure<T, A1, A2>;

} // namespace internal

// One-shot closure: runs once, then deletes itself.
template <class... Params, class... Values>
closure* new_callback(void (*target)(Params...), Values&&... values)
{
    return new internal::function_closure<Params...>(target, true, std::forward<Values>(values)...);
}

template <class T, class... Params, class... Values>
closure* new_callback(T* object, void (T::*target)(Params...), Values&&... values)
{
    return new internal::method_closure<T, Params...>(object, target, true, std::forward<Values>(values)...);
}

// Permanent closure: may run many times; whoever holds it deletes it.
template <class... Params, class... Values>
closure* new_permanent_callback(void (*target)(Params...), Values&&... values)
{
    return new internal::function_closure<Params...>(target, false, std::forward<Values>(values)...);
}

template <class T, class... Params, class... Values>
closure* new_permanent_callback(T* object, void (T::*target)(Params...), Values&&... values)
{
    return new internal::method_closure<T, Params...>(object, target, false, std::forward<Values>(values)...);
}

} // namespace pelrpc

#endif
