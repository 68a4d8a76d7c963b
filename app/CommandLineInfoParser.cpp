/*
 * Stores each argument the framework parses, in arrival order, and reads it back by index.
 */
#include "app/CommandLineInfoParser.h"

void CCommandLineInfoParser::ParseParam(const char* param, BOOL /*flag*/, BOOL /*last*/)
{
    params.Append(param);
}

const ByteString& ParamAt(const CCommandLineInfoParser& source, int32_t index)
{
    return source.params.At(index);
}
