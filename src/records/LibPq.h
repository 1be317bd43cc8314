#pragma once

// The client library of the practice server, loaded at its first use.
//
// A practice without a server never needs it, and loading it at every start
// would bring its Kerberos, LDAP and TLS libraries along, whose loading and
// set-up lengthen each start of the dialog noticeably. So the programs do not
// link it; the first connection to a server loads it.
#include <libpq-fe.h>

#include <string>

namespace records::pg {

#define PELLIDOR_LIBPQ_FUNCTIONS(X)                                                                                   \
    X(PQbackendPID)                                                                                                   \
    X(PQclear)                                                                                                        \
    X(PQcmdTuples)                                                                                                    \
    X(PQconnectPoll)                                                                                                  \
    X(PQconnectStartParams)                                                                                           \
    X(PQconnectionNeedsPassword)                                                                                      \
    X(PQconninfo)                                                                                                     \
    X(PQconninfoFree)                                                                                                 \
    X(PQconninfoParse)                                                                                                \
    X(PQconsumeInput)                                                                                                 \
    X(PQenterPipelineMode)                                                                                            \
    X(PQerrorMessage)                                                                                                 \
    X(PQexitPipelineMode)                                                                                             \
    X(PQfinish)                                                                                                       \
    X(PQflush)                                                                                                        \
    X(PQfreemem)                                                                                                      \
    X(PQgetResult)                                                                                                    \
    X(PQgetisnull)                                                                                                    \
    X(PQgetlength)                                                                                                    \
    X(PQgetvalue)                                                                                                     \
    X(PQisBusy)                                                                                                       \
    X(PQnfields)                                                                                                      \
    X(PQntuples)                                                                                                      \
    X(PQpipelineSync)                                                                                                 \
    X(PQresultErrorField)                                                                                             \
    X(PQresultStatus)                                                                                                 \
    X(PQsendQuery)                                                                                                    \
    X(PQsendQueryParams)                                                                                              \
    X(PQsetErrorVerbosity)                                                                                            \
    X(PQsocket)                                                                                                       \
    X(PQstatus)

// The functions the records layer calls, by their own names.
struct LibPq
{
#define PELLIDOR_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    PELLIDOR_LIBPQ_FUNCTIONS(PELLIDOR_LIBPQ_MEMBER)
#undef PELLIDOR_LIBPQ_MEMBER
};

// The library, loaded once; nullptr with a German *why when it cannot be
// loaded (the package libpq5 missing, or a library without these functions).
const LibPq *LoadLibPq(std::string *why);

// The loaded library. Only for code that runs on a connection, which exists
// only after LoadLibPq succeeded.
const LibPq &Pq();

} // namespace records::pg
