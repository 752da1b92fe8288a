// The one runner of a corpus case's calls, for every client that runs the
// corpus: the engine itself (EngineCorpusClient.h), the automation object
// through IDispatch (the server's tests), and the engine whose program a test
// then runs apart.
#pragma once

#include <cstdint>

#include "tests/support/Corpus.h"

// Where a run stopped.
enum ECorpusStop : std::int32_t {
    CORPUS_SETTING_REFUSED,  // the name set or the angle mode was refused
    CORPUS_COMPILE_FAILED,   // nStatus is the compile's
    CORPUS_INPUT_REFUSED,    // nInput is the refused input's index
    CORPUS_CALCULATED,       // nStatus is the calculation's, FERR_NONE or not
    CORPUS_READY             // every input given; no calculation asked for
};

struct CORPUS_RUN {
    ECorpusStop eStop;
    std::int32_t nStatus;
    std::size_t nInput;
};

// Runs the steps through client up to the first that fails: the settings,
// the compile, each input, and, when pResult is not null, the calculation
// into *pResult. A client answers SetNameSet(n) and SetAngleMode(n) with
// whether it took them, Compile(text) and Calculate(VARIANT*) with a status,
// and Assign(name, value) with whether it took the value.
template <class TClient>
CORPUS_RUN RunCorpusSteps(TClient& client, const CCorpusSteps& steps, VARIANT* pResult)
{
    if (!client.SetNameSet(steps.m_nNameSet) || !client.SetAngleMode(steps.m_nAngleMode))
        return CORPUS_RUN{CORPUS_SETTING_REFUSED, 0, 0};
    if (const std::int32_t nStatus = client.Compile(steps.m_strFormula); nStatus != 0)
        return CORPUS_RUN{CORPUS_COMPILE_FAILED, nStatus, 0};
    for (std::size_t i = 0; i < steps.m_inputs.size(); ++i) {
        VARIANT value;
        MakeInputVariant(steps.m_inputs[i], value);
        const bool bTaken = client.Assign(steps.m_inputs[i].m_strName, value);
        VariantClear(&value);
        if (!bTaken)
            return CORPUS_RUN{CORPUS_INPUT_REFUSED, 0, i};
    }
    if (pResult == nullptr)
        return CORPUS_RUN{CORPUS_READY, 0, 0};
    return CORPUS_RUN{CORPUS_CALCULATED, client.Calculate(pResult), 0};
}
