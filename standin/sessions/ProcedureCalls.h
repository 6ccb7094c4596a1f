#pragma once

// A session's remote procedure calls: sp_executesql, and the prepared statements of sp_prepare,
// sp_execute, sp_prepexec and sp_unprepare (their handles are the session's), called by name or
// by number; each call answered with its results, return status, output parameters and DONEPROC.

#include "standin/sessions/BatchHandler.h"
#include "standin/wire/Reply.h"
#include "standin/wire/RpcRequest.h"

#include <map>
#include <string>
#include <vector>

namespace standin {

class ProcedureCalls {
public:
    ProcedureCalls(Reply& reply, BatchHandler& batches) : reply_(reply), batches_(batches) {}

    // Runs the calls of one RPC request (after its ALL_HEADERS); the reply is left open.
    BatchHandler::Outcome serve(ByteReader& request);

private:
    struct Prepared {
        std::string statement;
        std::string declarations;
        std::vector<DeclaredParameter> declared;
    };

    BatchHandler::Outcome call(const RpcCall& call);
    BatchHandler::Outcome prepare(const std::vector<RpcParameter>& parameters, bool execute);
    BatchHandler::Outcome execute(const std::vector<RpcParameter>& parameters);
    BatchHandler::Outcome execute(const Prepared& prepared, const std::vector<RpcParameter>& parameters,
                                  std::size_t firstValue, std::vector<ReturnedValue> outputs);
    BatchHandler::Outcome unprepare(const std::vector<RpcParameter>& parameters);
    BatchHandler::Outcome refuse(const ServerError& error);

    Reply& reply_;
    BatchHandler& batches_;
    std::map<long long, Prepared> prepared_;
    long long nextHandle_ = 1;
};

} // namespace standin
