/*
 * Turns a MIME mail, read from a file or a byte string, into a read-only MemoryMessage using
 * GMime. Parse builds GMime's tree and MimeBuilder walks it: headers become sender, recipient and
 * time properties, the first plain, HTML and RTF parts become the body properties, each other leaf
 * part becomes an attachment, and nested message parts become embedded messages built the same
 * way. A MimeHolder shared by the attachments' loaders keeps the parsed message alive, so
 * attachment bytes are decoded only when read. GMime is set up once per process before either
 * entry point parses.
 */
#include "platform/mapi/MimeMessage.h"

#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/HtmlText.h"
#include "platform/mapi/RtfText.h"
#include "platform/win/Utf.h"

#include <gmime/gmime.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace kestrune::mapi {

namespace {

void InitGMime() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait for the single initialisation.
    std::call_once(once, [] {
        g_mime_init();
        // Raw 8-bit headers that are not UTF-8 are most often Windows-1252.
        static const char* charsets[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(g_mime_parser_options_get_default(), charsets);
    });
}

// Owns the parsed mail; attachments keep it alive to read their data later.
struct MimeHolder {
    explicit MimeHolder(GMimeMessage* m) : message(m) {}
    ~MimeHolder() {
        // Holds one reference to the parsed message and drops it when the last owner, the builder
        // or an attachment loader, goes away.
        if (message)
            g_object_unref(message);
    }
    MimeHolder(const MimeHolder&) = delete;
    MimeHolder& operator=(const MimeHolder&) = delete;
    GMimeMessage* message;
};

std::string Clean(const char* s) {
    // Null gives an empty string; input that is not valid UTF-8 goes through the lossy UTF-8 to
    // UTF-16 to UTF-8 conversion.
    if (!s)
        return std::string();
    std::string_view v(s);
    return IsValidUtf8(v) ? std::string(v) : Utf16ToUtf8Lossy(Utf8ToUtf16Lossy(v));
}

// Lone LF and lone CR become CR LF.
std::string ToCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A CR followed by LF consumes both, so "a\r\nb" stays as it is while "a\nb" and "a\rb"
        // both become "a\r\nb".
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

struct Mailbox {
    std::string name;
    std::string address;
};

void CollectMailboxes(InternetAddressList* list, std::vector<Mailbox>& out) {
    if (!list)
        return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        // Groups are flattened recursively into their members, so a group name never becomes a
        // recipient.
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            CollectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            Mailbox m;
            m.name = Clean(internet_address_get_name(a));
            m.address = Clean(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
            // An unnamed mailbox uses its address as its name, so a bare address still shows in
            // display strings.
            if (m.name.empty())
                m.name = m.address;
            out.push_back(std::move(m));
        }
    }
}

void AddRecipients(MemoryMessage& msg, InternetAddressList* list, ULONG type, ULONG displayTag) {
    std::vector<Mailbox> boxes;
    CollectMailboxes(list, boxes);
    std::string display;
    for (const auto& b : boxes) {
        // Names are joined with "; ", for example "Ann; Bob".
        if (!display.empty())
            display += "; ";
        display += b.name;
        msg.AddRecipient({MakeString(PR_DISPLAY_NAME, b.name), MakeString(PR_ADDRTYPE, "SMTP"),
                          MakeString(PR_EMAIL_ADDRESS, b.address),
                          MakeString(PR_SMTP_ADDRESS, b.address),
                          MakeLong(PR_RECIPIENT_TYPE, type)});
    }
    // The display property is set only when the header yields at least one mailbox.
    if (!display.empty())
        msg.Props().Set(MakeString(displayTag, display));
}

std::vector<BYTE> DecodedContent(GMimePart* part) {
    std::vector<BYTE> out;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return out;
    GMimeStream* mem = g_mime_stream_mem_new();
    // Writing the data wrapper to a memory stream undoes the part's transfer encoding; on failure
    // an empty vector is returned, the same as for empty content.
    if (g_mime_data_wrapper_write_to_stream(content, mem) >= 0) {
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
        // The byte array belongs to the memory stream, so it is copied out before the stream is
        // released.
        out.assign(bytes->data, bytes->data + bytes->len);
    }
    g_object_unref(mem);
    return out;
}

// Raw 8-bit text as UTF-8: as it is when it is UTF-8, else by the fallback
// charsets.
std::string Decode8Bit(const char* text) {
    if (IsValidUtf8(text))
        return text;
    char* decoded =
        g_mime_utils_decode_8bit(g_mime_parser_options_get_default(), text, std::strlen(text));
    std::string out = Clean(decoded);
    g_free(decoded);
    return out;
}

std::string PartText(GMimeObject* part) {
    // A non-text part yields an empty string.
    if (!GMIME_IS_TEXT_PART(part))
        return std::string();
    // GMime returns the text converted to UTF-8 in a buffer the caller must free.
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    std::string out = Clean(text);
    g_free(text);
    return out;
}

class MimeBuilder {
public:
    explicit MimeBuilder(std::shared_ptr<MimeHolder> holder) : holder_(std::move(holder)) {}

    std::shared_ptr<MemoryMessage> Build(GMimeMessage* mime, const MimeEnvelope& envelope) {
        // Built writable so that it can be filled, then made read-only at the end.
        auto msg = std::make_shared<MemoryMessage>(true);
        auto& p = msg->Props();
        p.Set(MakeString(PR_MESSAGE_CLASS, "IPM.Note"));
        if (const char* subject = g_mime_message_get_subject(mime))
            p.Set(MakeString(PR_SUBJECT, Clean(subject)));

        std::vector<Mailbox> from;
        // From is used first and Sender only when From yields no mailbox; just the first mailbox
        // becomes the sender and also fills the sent-representing properties.
        CollectMailboxes(g_mime_message_get_from(mime), from);
        if (from.empty())
            CollectMailboxes(g_mime_message_get_sender(mime), from);
        if (!from.empty()) {
            p.Set(MakeString(PR_SENDER_NAME, from[0].name));
            p.Set(MakeString(PR_SENDER_EMAIL_ADDRESS, from[0].address));
            p.Set(MakeString(PR_SENDER_ADDRTYPE, "SMTP"));
            p.Set(MakeString(PR_SENT_REPRESENTING_NAME, from[0].name));
            p.Set(MakeString(PR_SENT_REPRESENTING_EMAIL_ADDRESS, from[0].address));
            p.Set(MakeString(PR_SENT_REPRESENTING_ADDRTYPE, "SMTP"));
        }
        AddRecipients(*msg, g_mime_message_get_to(mime), MAPI_TO, PR_DISPLAY_TO);
        AddRecipients(*msg, g_mime_message_get_cc(mime), MAPI_CC, PR_DISPLAY_CC);
        AddRecipients(*msg, g_mime_message_get_bcc(mime), MAPI_BCC, PR_DISPLAY_BCC);

        if (GDateTime* date = g_mime_message_get_date(mime))
            p.Set(MakeTime(PR_CLIENT_SUBMIT_TIME, g_date_time_to_unix(date)));
        // A delivery time of 0 in the envelope means unknown, and the property is then left out.
        if (envelope.deliveryTime != 0)
            p.Set(MakeTime(PR_MESSAGE_DELIVERY_TIME, envelope.deliveryTime));
        if (const char* id = g_mime_message_get_message_id(mime))
            p.Set(MakeString(PR_INTERNET_MESSAGE_ID, Clean(id)));
        if (char* headers = g_mime_object_get_headers(GMIME_OBJECT(mime), nullptr)) {
            // The whole header block, with its line ends made CR LF.
            p.Set(MakeString(PR_TRANSPORT_MESSAGE_HEADERS, ToCrLf(Clean(headers))));
            g_free(headers);
        }

        Parts parts;
        if (GMimeObject* body = g_mime_message_get_mime_part(mime))
            Walk(body, *msg, parts);
        SetBody(*msg, parts);

        // Flags are set after the walk, because only then is it known whether any attachment was
        // added.
        ULONG flags = envelope.read ? MSGFLAG_READ : 0;
        const bool hasAttach = !msg->Attachments().empty();
        if (hasAttach)
            flags |= MSGFLAG_HASATTACH;
        p.Set(MakeLong(PR_MESSAGE_FLAGS, flags));
        p.Set(MakeBool(PR_HASATTACH, hasAttach));
        // This also makes the attachments read-only; an embedded message was already made
        // read-only by its own Build.
        msg->SetWritable(false);
        return msg;
    }

private:
    // Each kind keeps only the first part of that kind found in walk order.
    struct Parts {
        bool havePlain = false, haveHtml = false, haveRtf = false;
        std::string plain, html, rtf;
    };

    void Walk(GMimeObject* obj, MemoryMessage& msg, Parts& parts) {
        if (GMIME_IS_MULTIPART(obj)) {
            GMimeMultipart* mp = GMIME_MULTIPART(obj);
            const int n = g_mime_multipart_get_count(mp);
            // Children are walked depth-first in order, so an earlier body part wins over a later
            // one.
            for (int i = 0; i < n; ++i)
                Walk(g_mime_multipart_get_part(mp, i), msg, parts);
            // A multipart without a boundary (or whose boundary never comes)
            // has no parts: everything after its header is its prologue, and
            // that is the mail's text.
            if (n == 0 && !parts.havePlain)
                if (const char* prologue = g_mime_multipart_get_prologue(mp);
                    prologue && *prologue) {
                    parts.havePlain = true;
                    parts.plain = Decode8Bit(prologue);
                }
            return;
        }
        if (GMIME_IS_MESSAGE_PART(obj)) {
            // An enclosed mail becomes an embedded-message attachment and is not searched for body
            // parts.
            AddEmbedded(GMIME_MESSAGE_PART(obj), msg);
            return;
        }
        if (!GMIME_IS_PART(obj))
            return;
        GMimePart* part = GMIME_PART(obj);
        GMimeContentType* type = g_mime_object_get_content_type(obj);
        GMimeContentDisposition* disp = g_mime_object_get_content_disposition(obj);
        const char* filename = g_mime_part_get_filename(part);
        // A filename or an attachment disposition makes even text/plain an attachment; otherwise,
        // in a plain-then-HTML alternative both become body parts, while a second text/plain falls
        // through to AddByValue.
        const bool attachment =
            (filename && *filename) || (disp && g_mime_content_disposition_is_attachment(disp));
        if (!attachment) {
            if (!parts.havePlain && g_mime_content_type_is_type(type, "text", "plain")) {
                parts.havePlain = true;
                parts.plain = PartText(obj);
                return;
            }
            if (!parts.haveHtml && g_mime_content_type_is_type(type, "text", "html")) {
                parts.haveHtml = true;
                parts.html = PartText(obj);
                return;
            }
            if (!parts.haveRtf && (g_mime_content_type_is_type(type, "text", "rtf") ||
                                   g_mime_content_type_is_type(type, "application", "rtf"))) {
                parts.haveRtf = true;
                const auto bytes = DecodedContent(part);
                // RTF is kept as the decoded bytes, with no charset conversion.
                parts.rtf.assign(bytes.begin(), bytes.end());
                return;
            }
        }
        AddByValue(part, msg);
    }

    void AddByValue(GMimePart* part, MemoryMessage& msg) {
        auto attach = msg.AddAttachment();
        auto& p = attach->Props();
        p.Set(MakeLong(PR_ATTACH_METHOD, ATTACH_BY_VALUE));
        p.Set(MakeLong(PR_RENDERING_POSITION, -1));
        const std::string name = Clean(g_mime_part_get_filename(part));
        if (!name.empty()) {
            p.Set(MakeString(PR_ATTACH_LONG_FILENAME, name));
            p.Set(MakeString(PR_DISPLAY_NAME, name));
            // The extension includes the dot: "a.tar.gz" gives ".gz", and a name with only a
            // leading dot, such as ".profile", gives none.
            const auto dot = name.rfind('.');
            if (dot != std::string::npos && dot > 0)
                p.Set(MakeString(PR_ATTACH_EXTENSION, name.substr(dot)));
        }
        GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
        if (char* mimeType = g_mime_content_type_get_mime_type(type)) {
            p.Set(MakeString(PR_ATTACH_MIME_TAG, Clean(mimeType)));
            g_free(mimeType);
        }
        if (const char* cid = g_mime_object_get_content_id(GMIME_OBJECT(part)))
            p.Set(MakeString(PR_ATTACH_CONTENT_ID, Clean(cid)));
        // The loader captures the holder so the GMime tree, which owns part, outlives the builder;
        // the content is decoded again on each read.
        std::shared_ptr<MimeHolder> holder = holder_;
        attach->SetDataLoader(
            [holder, part]() -> std::optional<std::vector<BYTE>> { return DecodedContent(part); });
    }

    void AddEmbedded(GMimeMessagePart* part, MemoryMessage& msg) {
        GMimeMessage* inner = g_mime_message_part_get_message(part);
        auto attach = msg.AddAttachment();
        auto& p = attach->Props();
        p.Set(MakeLong(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG));
        p.Set(MakeLong(PR_RENDERING_POSITION, -1));
        p.Set(MakeString(PR_ATTACH_MIME_TAG, "message/rfc822"));
        // Without an inner message the attachment still exists but has no embedded object.
        if (!inner)
            return;
        MimeEnvelope envelope;
        // An embedded mail has no envelope, so it counts as read and takes its Date header as its
        // delivery time.
        envelope.read = true;
        if (GDateTime* date = g_mime_message_get_date(inner))
            envelope.deliveryTime = g_date_time_to_unix(date);
        // Recursion through Build uses the same holder, so loaders inside the embedded message
        // also keep the outer tree alive.
        auto embedded = Build(inner, envelope);
        if (const SPropValue* subject = embedded->Props().Find(PR_SUBJECT);
            subject && !subject->text.empty())
            p.Set(MakeString(PR_DISPLAY_NAME, subject->text));
        attach->SetEmbeddedMessage(embedded);
    }

    static void SetBody(MemoryMessage& msg, const Parts& parts) {
        auto& p = msg.Props();
        // Plain text wins: it gives PR_BODY and an RTF wrapping of it; HTML always adds PR_HTML
        // but supplies body and RTF only when no plain part was found, and a raw RTF part is used
        // only when neither text form was.
        if (parts.havePlain) {
            std::string body = ToCrLf(parts.plain);
            p.Set(MakeBinary(PR_RTF_COMPRESSED, CompressRtf(WrapTextInRtf(body), false)));
            p.Set(MakeString(PR_BODY, std::move(body)));
        }
        if (parts.haveHtml) {
            p.Set(MakeBinary(PR_HTML, parts.html));
            p.Set(MakeLong(PR_INTERNET_CPID, 65001));
            if (!parts.havePlain) {
                p.Set(MakeBinary(PR_RTF_COMPRESSED, CompressRtf(WrapHtmlInRtf(parts.html), false)));
                p.Set(MakeString(PR_BODY, ToCrLf(HtmlToText(parts.html))));
            }
        }
        if (parts.haveRtf && !parts.havePlain && !parts.haveHtml)
            p.Set(MakeBinary(PR_RTF_COMPRESSED, CompressRtf(parts.rtf, false)));
        // PR_RTF_IN_SYNC is set only when one of the branches above produced RTF.
        if (p.Find(PR_RTF_COMPRESSED))
            p.Set(MakeBool(PR_RTF_IN_SYNC, true));
    }

    std::shared_ptr<MimeHolder> holder_;
};

HRESULT Parse(GMimeStream* stream, const MimeEnvelope& envelope,
              std::shared_ptr<MemoryMessage>& out) {
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    // The parser holds its own reference to the stream, so this drops the caller's one; Parse
    // takes ownership of the stream it is given.
    g_object_unref(stream);
    GMimeMessage* mime = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    // A stream GMime cannot build a message from is reported as corrupt data.
    if (!mime)
        return MAPI_E_CORRUPT_DATA;
    // The holder takes over the reference from construct_message and is shared with every
    // attachment loader.
    auto holder = std::make_shared<MimeHolder>(mime);
    out = MimeBuilder(holder).Build(mime, envelope);
    return S_OK;
}

} // namespace

HRESULT OpenMimeMessageFile(const std::string& posixPath, const MimeEnvelope& envelope,
                            std::shared_ptr<MemoryMessage>& out) {
    // Initialisation must come before any GMime call below.
    InitGMime();
    out.reset();
    const int fd = ::open(posixPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? MAPI_E_NOT_FOUND : MAPI_E_NO_ACCESS;
    // The stream owns the descriptor from here on.
    return Parse(g_mime_stream_fs_new(fd), envelope, out);
}

HRESULT OpenMimeMessageBytes(const std::string& bytes, const MimeEnvelope& envelope,
                             std::shared_ptr<MemoryMessage>& out) {
    InitGMime();
    out.reset();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    return Parse(stream, envelope, out);
}

} // namespace kestrune::mapi
