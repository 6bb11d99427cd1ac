/*
 * A plugin of your own, in plain C11: the whole behaviour that plugin_api.h
 * describes, written the plainest correct way. Start here, change it, and
 * run `vesk-host check` on what you build (see README.md in this folder).
 *
 * What it keeps: the host's callback and a count of events, both atomic, so
 * that any entry point may be called from any thread at once. Both start at
 * zero when the library is mapped: no code runs when it is loaded or
 * unloaded. Nothing is allocated: every reply is built in a buffer on the
 * stack and handed to the callback, which copies what it keeps.
 */
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "plugin_api.h"

static _Atomic(PluginCallback) host_callback;
static _Atomic(uint64_t) event_count;

/* A text from the host: empty when the pointer is null or the length is not
 * positive. No terminating NUL is read or expected. */
struct text {
    const unsigned char* bytes;
    size_t length;
};

static struct text text_from(const char* bytes, int32_t length) {
    struct text text = {NULL, 0};
    if (bytes != NULL && length > 0) {
        text.bytes = (const unsigned char*)bytes;
        text.length = (size_t)length;
    }
    return text;
}

static int text_is(struct text text, const char* literal) {
    const size_t length = strlen(literal);
    return text.length == length && memcmp(text.bytes, literal, length) == 0;
}

/* Hands one reply to the callback of the moment; with none, it is dropped. */
static void reply(PluginCallback callback, const char* name, const char* payload,
                  size_t payload_length) {
    if (callback != NULL) callback(name, strlen(name), payload, payload_length);
}

/* ---- Building a reply in a stack buffer ------------------------------- */

struct writer {
    char* out;
    size_t length;
};

static void put_bytes(struct writer* w, const void* bytes, size_t length) {
    memcpy(w->out + w->length, bytes, length);
    w->length += length;
}

static void put_literal(struct writer* w, const char* literal) {
    put_bytes(w, literal, strlen(literal));
}

static void put_decimal(struct writer* w, uint64_t value) {
    char digits[20]; /* 2^64 - 1 has 20 digits */
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) w->out[w->length++] = digits[--count];
}

/* ---- The echo: UTF-8 units, U+FFFD, JSON escaping, the cap ------------- */

/* Length of the unit at the start of `bytes`: a well-formed UTF-8 character,
 * or else the maximal subpart of one (the lead byte and the continuation
 * bytes that may follow it), at least one byte. `*well_formed` says which. */
static size_t unit_length(const unsigned char* bytes, size_t available, int* well_formed) {
    const unsigned char lead = bytes[0];
    size_t needed;            /* continuation bytes the lead asks for */
    unsigned char low = 0x80; /* the range of the first of them */
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        *well_formed = 1;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) low = 0xA0;  /* no overlong forms */
        if (lead == 0xED) high = 0x9F; /* no surrogates */
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) low = 0x90;  /* no overlong forms */
        if (lead == 0xF4) high = 0x8F; /* nothing past U+10FFFF */
    } else {
        *well_formed = 0; /* a continuation byte alone, C0, C1, F5..FF */
        return 1;
    }
    size_t length = 1;
    while (length <= needed && length < available) {
        const unsigned char next = bytes[length];
        if (next < low || next > high) break;
        low = 0x80;
        high = 0xBF;
        ++length;
    }
    *well_formed = length == needed + 1;
    return length;
}

static void put_escaped_unit(struct writer* w, const unsigned char* unit, size_t length) {
    static const char hex[] = "0123456789abcdef";
    const unsigned char byte = unit[0];
    if (length > 1 || byte >= 0x20) {
        if (byte == '"' || byte == '\\') put_bytes(w, "\\", 1);
        put_bytes(w, unit, length);
        return;
    }
    switch (byte) {
        case '\b':
            put_literal(w, "\\b");
            break;
        case '\f':
            put_literal(w, "\\f");
            break;
        case '\n':
            put_literal(w, "\\n");
            break;
        case '\r':
            put_literal(w, "\\r");
            break;
        case '\t':
            put_literal(w, "\\t");
            break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
            put_bytes(w, escape, sizeof escape);
        }
    }
}

/* {"message":"echo from Vesk: TEXT"}: TEXT is the payload's units that end
 * within its first MARROWFINCH_MAX_ECHOED_LENGTH bytes (a unit that would
 * reach past them is left out whole), each ill-formed one as U+FFFD, then
 * escaped as a JSON string. */
static size_t write_echo(struct text payload, char* out) {
    struct writer w = {out, 0};
    put_literal(&w, "{\"message\":\"echo from Vesk: ");
    size_t at = 0;
    while (at < payload.length) {
        int well_formed;
        const size_t length = unit_length(payload.bytes + at, payload.length - at, &well_formed);
        if (at + length > MARROWFINCH_MAX_ECHOED_LENGTH) break;
        if (well_formed) {
            put_escaped_unit(&w, payload.bytes + at, length);
        } else {
            put_literal(&w, "\xEF\xBF\xBD"); /* U+FFFD */
        }
        at += length;
    }
    put_literal(&w, "\"}");
    return w.length;
}

/* ---- The five entry points -------------------------------------------- */

MARROWFINCH_API const char* PluginGetRuntime(void) { return MARROWFINCH_RUNTIME; }

MARROWFINCH_API int32_t PluginOnLoad(const char* config, int32_t config_length,
                                     PluginCallback callback) {
    (void)config; /* accepted and ignored */
    (void)config_length;
    atomic_store(&host_callback, callback);
    atomic_store(&event_count, 0);
    static const char ready[] = "{\"message\":\"marrowfinch plugin ready\"}";
    reply(callback, "ready", ready, sizeof ready - 1);
    return 0;
}

MARROWFINCH_API int32_t PluginOnEvent(const char* name, int32_t name_length, const char* payload,
                                      int32_t payload_length) {
    /* Every call counts, known or not; the count wraps at 2^64. */
    const uint64_t count = atomic_fetch_add(&event_count, 1) + 1;
    const struct text event = text_from(name, name_length);
    const PluginCallback callback = atomic_load(&host_callback);
    if (text_is(event, "ping")) {
        reply(callback, "pong", "", 0);
    } else if (text_is(event, "stats")) {
        char out[40];
        struct writer w = {out, 0};
        put_literal(&w, "{\"event_count\":");
        put_decimal(&w, count);
        put_literal(&w, "}");
        reply(callback, "stats_reply", out, w.length);
    } else if (text_is(event, "ui_message")) {
        char out[MARROWFINCH_MAX_REPLY_LENGTH];
        const size_t length = write_echo(text_from(payload, payload_length), out);
        reply(callback, "echo", out, length);
    }
    return 0;
}

MARROWFINCH_API void PluginOnUnload(void) {
    atomic_store(&host_callback, NULL);
    atomic_store(&event_count, 0);
}

MARROWFINCH_API void PluginSetCallback(PluginCallback callback) {
    atomic_store(&host_callback, callback);
}
