/*
 * How the compilers' benchmarks measure growth: each size runs in a child
 * process of its own, so that the peak memory printed is that size's alone,
 * and the time against size is fitted as a power over the sizes from 4,000
 * up (an exponent of 1 is linear).
 */
#ifndef KT4N_GROWTH_BENCH_H
#define KT4N_GROWTH_BENCH_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

/* What one run measured: its own time, and whether its input was accepted. */
struct GrowthSample
{
	double dSeconds;
	bool bAccepted;
};

inline double SecondsSince(std::chrono::steady_clock::time_point sFrom)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - sFrom).count();
}

/* FNV-1a over bytes, going on from uHash (kBenchHashStart to begin with): a benchmark prints it
 * so that a change meant to make a compile cheaper can show it left the output as it was. */
constexpr uint64_t kBenchHashStart = 0xcbf29ce484222325ull;
inline uint64_t BenchHashBytes(uint64_t uHash, const void *pvBytes, size_t uSize)
{
	const uint8_t *pui8Bytes = static_cast<const uint8_t *>(pvBytes);
	for (size_t i = 0; pui8Bytes != nullptr && i < uSize; i++)
	{
		uHash = (uHash ^ pui8Bytes[i]) * 0x100000001b3ull;
	}
	return uHash;
}

/* Runs fnRun() in a child; what it returns (a plain record) comes back
 * through a pipe, and the child's resource use from wait4. */
template <typename T>
bool RunInChild(const std::function<T()> &fnRun, T *psResult, rusage *psUsage)
{
	int aiPipe[2];
	if (pipe(aiPipe) != 0)
	{
		return false;
	}
	const pid_t iChild = fork();
	if (iChild == 0)
	{
		close(aiPipe[0]);
		const T sResult = fnRun();
		const bool bWritten = write(aiPipe[1], &sResult, sizeof(sResult)) == static_cast<ssize_t>(sizeof(sResult));
		_exit(bWritten ? 0 : 1);
	}
	close(aiPipe[1]);
	const bool bRead =
		iChild > 0 && read(aiPipe[0], psResult, sizeof(*psResult)) == static_cast<ssize_t>(sizeof(*psResult));
	close(aiPipe[0]);
	int iStatus = 0;
	return iChild > 0 && wait4(iChild, &iStatus, 0, psUsage) == iChild && bRead;
}

/* Runs fnRun(ui32Size) in a child; its sample comes back through a pipe, its peak memory from wait4. */
inline bool MeasureInChild(const std::function<GrowthSample(uint32_t)> &fnRun, uint32_t ui32Size,
                           GrowthSample *psSample, long *plPeakKiB)
{
	rusage sUsage{};
	if (!RunInChild<GrowthSample>([&]() { return fnRun(ui32Size); }, psSample, &sUsage))
	{
		return false;
	}
	*plPeakKiB = sUsage.ru_maxrss;
	return true;
}

/* Least-squares slope of log(time) against log(size). */
inline double GrowthExponent(const std::vector<double> &adSizes, const std::vector<double> &adSeconds)
{
	double dX = 0, dY = 0, dXX = 0, dXY = 0;
	const double dCount = static_cast<double>(adSizes.size());
	for (size_t i = 0; i < adSizes.size(); i++)
	{
		const double dLogX = std::log(adSizes[i]);
		const double dLogY = std::log(adSeconds[i]);
		dX += dLogX;
		dY += dLogY;
		dXX += dLogX * dLogX;
		dXY += dLogX * dLogY;
	}
	return (dCount * dXY - dX * dY) / (dCount * dXX - dX * dX);
}

/*
 * Prints one row per size (doubling from ui32First to ui32Last) and the fitted exponent. With
 * more than one round, every size is measured once per round, each time in a child of its own,
 * and the quickest round counts: on a machine others share, their load comes and goes over
 * seconds, and a burst that falls on one size's measurement would otherwise set that size's
 * figure alone and tilt the fit, while across rounds each size meets the quiet spells too.
 */
inline void RunGrowthSeries(const char *pszShape, const char *pszUnit, uint32_t ui32First, uint32_t ui32Last,
                            const std::function<GrowthSample(uint32_t)> &fnRun, uint32_t ui32Rounds = 1)
{
	/* A size that is not a number reads as 0, which doubling never takes past the last. */
	if (ui32First == 0 || ui32First > ui32Last)
	{
		std::fprintf(stderr, "%s: no sizes from %u to %u (each size must be a number above 0)\n", pszShape, ui32First,
		             ui32Last);
		return;
	}
	std::vector<uint32_t> aui32Sizes;
	for (uint64_t ui64Size = ui32First; ui64Size <= ui32Last; ui64Size *= 2)
	{
		aui32Sizes.push_back(static_cast<uint32_t>(ui64Size));
	}
	std::vector<GrowthSample> asBest(aui32Sizes.size());
	std::vector<long> alPeakKiB(aui32Sizes.size(), 0);
	size_t uMeasured = aui32Sizes.size();
	for (uint32_t ui32Round = 0; ui32Round < ui32Rounds; ui32Round++)
	{
		for (size_t uSize = 0; uSize < uMeasured; uSize++)
		{
			GrowthSample sSample{};
			long lPeakKiB = 0;
			if (!MeasureInChild(fnRun, aui32Sizes[uSize], &sSample, &lPeakKiB))
			{
				std::printf("%-20s %7u %s: the run failed\n", pszShape, aui32Sizes[uSize], pszUnit);
				uMeasured = uSize;
				break;
			}
			if (ui32Round == 0 || sSample.dSeconds < asBest[uSize].dSeconds)
			{
				asBest[uSize] = sSample;
			}
			alPeakKiB[uSize] = alPeakKiB[uSize] > lPeakKiB ? alPeakKiB[uSize] : lPeakKiB;
			if (ui32Round + 1 < ui32Rounds)
			{
				continue;
			}
			std::printf("%-20s %7u %s: %8.3f s (%7.3f us each), peak %8.1f MiB%s\n", pszShape, aui32Sizes[uSize],
			            pszUnit, asBest[uSize].dSeconds, asBest[uSize].dSeconds * 1e6 / aui32Sizes[uSize],
			            alPeakKiB[uSize] / 1024.0, asBest[uSize].bAccepted ? "" : ", not accepted");
			std::fflush(stdout);
		}
	}
	std::vector<double> adSizes, adSeconds;
	for (size_t uSize = 0; uSize < uMeasured; uSize++)
	{
		if (aui32Sizes[uSize] >= 4000)
		{
			adSizes.push_back(aui32Sizes[uSize]);
			adSeconds.push_back(asBest[uSize].dSeconds);
		}
	}
	if (adSizes.size() >= 2)
	{
		std::printf("%-20s exponent over %.0f to %.0f %s: %.2f\n", pszShape, adSizes.front(), adSizes.back(), pszUnit,
		            GrowthExponent(adSizes, adSeconds));
	}
}

#endif /* KT4N_GROWTH_BENCH_H */
