#include "standin/wire/Gss.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <stdexcept>

namespace standin {

namespace {

std::string statusText(OM_uint32 code, int type)
{
    std::string text;
    OM_uint32 context = 0;
    do {
        OM_uint32 minor = 0;
        gss_buffer_desc part = GSS_C_EMPTY_BUFFER;
        if (gss_display_status(&minor, code, type, GSS_C_NO_OID, &context, &part) != GSS_S_COMPLETE)
            break;
        if (!text.empty())
            text += "; ";
        text.append(static_cast<const char*>(part.value), part.length);
        gss_release_buffer(&minor, &part);
    } while (context != 0);
    return text;
}

std::string describe(OM_uint32 major, OM_uint32 minor)
{
    std::string text = statusText(major, GSS_C_GSS_CODE);
    if (minor != 0)
        text += " (" + statusText(minor, GSS_C_MECH_CODE) + ")";
    return text;
}

} // namespace

GssAcceptor::GssAcceptor(const std::string& keytab)
{
    gss_key_value_element_desc element{"keytab", keytab.c_str()};
    gss_key_value_set_desc store{1, &element};
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                                                  GSS_C_ACCEPT, &store, &credential_, nullptr, nullptr);
    if (GSS_ERROR(major))
        throw std::runtime_error("cannot use the keytab " + keytab + ": " + describe(major, minor));
}

GssAcceptor::~GssAcceptor()
{
    OM_uint32 minor = 0;
    if (credential_)
        gss_release_cred(&minor, &credential_);
}

GssExchange::~GssExchange()
{
    OM_uint32 minor = 0;
    if (context_)
        gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
}

GssExchange::Step GssExchange::accept(const Bytes& token, Bytes& reply)
{
    gss_buffer_desc input{token.size(), const_cast<std::uint8_t*>(token.data())};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    gss_name_t client = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_accept_sec_context(&minor, &context_, acceptor_.credential(), &input,
                                                   GSS_C_NO_CHANNEL_BINDINGS, &client, nullptr, &output,
                                                   nullptr, nullptr, nullptr);
    const auto* bytes = static_cast<const std::uint8_t*>(output.value);
    reply.assign(bytes, bytes + output.length);
    OM_uint32 ignored = 0;
    gss_release_buffer(&ignored, &output);
    if (GSS_ERROR(major)) {
        failure_ = describe(major, minor);
        gss_release_name(&ignored, &client);
        return Step::failed;
    }
    if (major & GSS_S_CONTINUE_NEEDED) {
        gss_release_name(&ignored, &client);
        return Step::more;
    }
    gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
    const OM_uint32 shown = gss_display_name(&minor, client, &name, nullptr);
    gss_release_name(&ignored, &client);
    if (GSS_ERROR(shown)) {
        failure_ = describe(shown, minor);
        return Step::failed;
    }
    principal_.assign(static_cast<const char*>(name.value), name.length);
    gss_release_buffer(&ignored, &name);
    return Step::complete;
}

} // namespace standin
