// The native evaluator (mivo::natives::evaluation): a page's tree of calls
// of global functions evaluated directly, as EVAL would, every other form
// handed to EVAL; the place of the form being evaluated, for failure
// reports; and the plain reader, which reads the forms.
#include "lisp/bridge.hpp"
#include "lisp/plain-reader.hpp"

namespace mivo {

namespace {

cl_object quote_symbol = ECL_NIL;

bool is_proper_list(cl_object list) {
    for (; ECL_CONSP(list); list = ECL_CONS_CDR(list)) {
    }
    return list == ECL_NIL;
}

bool is_plain_function_name(cl_object name) {
    return ECL_SYMBOLP(name) && name != ECL_NIL && cl_fboundp(name) != ECL_NIL &&
           cl_special_operator_p(name) == ECL_NIL && cl_macro_function(1, name) == ECL_NIL;
}

// Where the evaluator is in the current top-level form: the argument
// numbers from that form down to the form being evaluated.  Kept up on every
// call at the cost of a few stores, and read only when an evaluation fails,
// to find the failing form in the source again.  Deeper forms than the steps
// hold are placed at their ancestor of the greatest depth kept.
struct Place {
    static constexpr int max_depth = 512;
    int depth = 0;
    cl_fixnum steps[max_depth];
};

Place place;

cl_object evaluate_at(cl_object form, int depth);

// (%evaluate form) => FORM's value in the null lexical environment, as EVAL
// gives it.  A page's tree of element calls is mostly calls of global
// functions on literals and on other such calls: those are evaluated here,
// the arguments from left to right onto the Lisp stack and the function
// applied to them.  Every other form goes to EVAL, which compiles it first.
cl_object evaluate(cl_object form) {
    if (quote_symbol == ECL_NIL) lisp::set_root(quote_symbol, lisp::symbol("CL", "QUOTE"));
    return evaluate_at(form, 0);
}

cl_object evaluate_at(cl_object form, int depth) {
    const cl_env_ptr env = ecl_process_env();
    // A deep tree of calls ends in EXT:STACK-OVERFLOW, as EVAL's does.
    ecl_cs_check(env, depth);
    const int kept = depth < Place::max_depth ? depth : Place::max_depth;
    place.depth = kept;
    if (ECL_SYMBOLP(form) || form == ECL_NIL) {
        if (form == ECL_NIL || form == ECL_T || ecl_keywordp(form)) ecl_return1(env, form);
        return cl_eval(form);
    }
    if (!ECL_CONSP(form)) ecl_return1(env, form);
    const cl_object head = ECL_CONS_CAR(form);
    const cl_object arguments = ECL_CONS_CDR(form);
    if (head == quote_symbol && ECL_CONSP(arguments) && ECL_CONS_CDR(arguments) == ECL_NIL) {
        ecl_return1(env, ECL_CONS_CAR(arguments));
    }
    if (!is_plain_function_name(head) || !is_proper_list(arguments)) return cl_eval(form);
    struct ecl_stack_frame frame_storage;
    const cl_object frame = ecl_stack_frame_open(env, reinterpret_cast<cl_object>(&frame_storage), 0);
    cl_fixnum argument = 0;
    for (cl_object rest = arguments; rest != ECL_NIL; rest = ECL_CONS_CDR(rest)) {
        if (depth < Place::max_depth) place.steps[depth] = argument++;
        const cl_object value = evaluate_at(ECL_CONS_CAR(rest), depth + 1);
        ecl_stack_frame_push(frame, value);
    }
    place.depth = kept;
    // Looked up after the arguments, as EVAL's code does: an argument may
    // redefine the function or make it unbound.
    const cl_object function = ecl_fdefinition(head);
    const cl_object value = ecl_apply_from_stack_frame(frame, function);
    ecl_stack_frame_close(frame);
    return value;
}

// (%evaluation-place) => the argument numbers from the current top-level
// form down to the form being evaluated, as a list.
cl_object evaluation_place() {
    const cl_env_ptr env = ecl_process_env();
    cl_object steps = ECL_NIL;
    for (int i = place.depth; i > 0; --i) steps = ecl_cons(ecl_make_fixnum(place.steps[i - 1]), steps);
    ecl_return1(env, steps);
}

// (%restore-evaluation-place steps) => NIL, with STEPS (a list that
// %EVALUATION-PLACE gave) the place again: an include, evaluated in the
// middle of a form, leaves the place of its own forms behind.
cl_object restore_evaluation_place(cl_object steps) {
    const cl_env_ptr env = ecl_process_env();
    int depth = 0;
    for (; ECL_CONSP(steps) && depth < Place::max_depth; steps = ECL_CONS_CDR(steps)) {
        const cl_object step = ECL_CONS_CAR(steps);
        place.steps[depth++] = ECL_FIXNUMP(step) ? ecl_fixnum(step) : 0;
    }
    place.depth = depth;
    ecl_return1(env, ECL_NIL);
}

// The C stack READ may still take: ECL's reader recurses once a list or
// prefix without checking the stack, at up to this much a level (about
// 400 bytes measured; the reader that records where lists start takes more).
constexpr std::size_t kReadBytesPerLevel = 2048;

std::size_t read_levels_left() {
    const cl_env_ptr env = ecl_process_env();
    volatile char here = 0;
    const char* top = const_cast<const char*>(&here);
    return top > env->cs_limit ? static_cast<std::size_t>(top - env->cs_limit) / kReadBytesPerLevel : 0;
}

// (%nesting-beyond-limit text start end) => NIL when READ can read the
// form at START of TEXT (up to END) on the C stack left; else the offset
// where the form passes the levels it may take, and that number.
cl_object nesting_beyond_limit(cl_object text, cl_object start, cl_object end) {
    const cl_env_ptr env = ecl_process_env();
    if (!lisp::is_string(text) || !ECL_FIXNUMP(start) || !ECL_FIXNUMP(end) || ecl_fixnum(start) < 0 ||
        ecl_fixnum(end) < ecl_fixnum(start)) {
        ecl_return1(env, ECL_NIL);
    }
    const std::size_t limit = read_levels_left();
    const NestingBeyond nesting = nesting_beyond(text, ecl_fixnum(start), ecl_fixnum(end), limit);
    if (!nesting.beyond) ecl_return1(env, ECL_NIL);
    ecl_return2(env, ecl_make_fixnum(nesting.at), ecl_make_fixnum(limit));
}

const lisp::Native evaluation_natives[] = {
    lisp::native<"%EVALUATE", evaluate>(),
    lisp::native<"%READ-PLAIN-FORM", read_plain_form>(),
    lisp::native<"%NESTING-BEYOND-LIMIT", nesting_beyond_limit>(),
    lisp::native<"%EVALUATION-PLACE", evaluation_place>(),
    lisp::native<"%RESTORE-EVALUATION-PLACE", restore_evaluation_place>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable evaluation;
const lisp::NativeTable evaluation = evaluation_natives;

}  // namespace natives

}  // namespace mivo
