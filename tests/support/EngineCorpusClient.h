// The engine itself as a client of the corpus (CorpusRunner.h).
#pragma once

#include <cstdint>
#include <string>

#include "engine/FormulaEngine.h"
#include "tests/support/CorpusRunner.h"

// The engine as a client of the corpus.
class CEngineCorpusClient {
public:
    explicit CEngineCorpusClient(CFormulaEngine& engine) : m_engine(engine) {}
    bool SetNameSet(std::int32_t nNameSet) { return m_engine.SetBuiltinNameSet(nNameSet) != FALSE; }
    bool SetAngleMode(std::int16_t nAngleMode) { return m_engine.SetAngleMode(nAngleMode) != FALSE; }
    std::int32_t Compile(const std::string& strFormula) { return m_engine.Compile(strFormula); }
    bool Assign(const std::string& strName, const VARIANT& value) { return m_engine.AssignVariable(strName, value); }
    std::int32_t Calculate(VARIANT* pResult) { return m_engine.Calculate(pResult); }

private:
    CFormulaEngine& m_engine;
};

// Runs a case's steps on engine, as RunCorpusSteps.
inline CORPUS_RUN RunOnEngine(CFormulaEngine& engine, const CCorpusSteps& steps, VARIANT* pResult)
{
    CEngineCorpusClient client(engine);
    return RunCorpusSteps(client, steps, pResult);
}
