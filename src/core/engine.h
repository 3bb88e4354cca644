// The one interface every file-system engine (ntfs/, fat/, exfat/) offers the
// dialog, and the sink an engine reports to. An engine owns its volume state;
// it never reaches into a front end: what it finds goes into the scan's
// model and is told to the sink, and so are its progress, messages and
// questions. The dialog implements the sink and runs one scan, one recovery
// and one wipe flow for every engine.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/claimmap.h"
#include "core/founditem.h"
#include "core/founditems.h"
#include "core/readfailures.h"
#include "platform/win32.h"

namespace core {

// What an engine operation came to. Kinds are shared by every engine, so no
// engine's number means another thing elsewhere; `code` is the system's
// error code where one applies, `detail` the engine's own words.
struct EngineResult {
    enum Kind : std::uint8_t {
        Ok,
        SystemError,     // a read or write failed: `code`
        NotThisVolume,   // the volume is not of this engine's file system
        BootUnreadable,  // its boot sector (region) cannot be read
        TablesUnusable,  // its allocation tables cannot be read or used
        Overwritten,     // what the item needs belongs to another file now
        NoEntry,         // the item's entry is not where it was found any more
        Unread,          // what the operation needs could not be read: `detail`
        Damaged,         // the item's entry or record contradicts the volume: `detail`
        Stopped,         // the user stopped it
    };
    Kind kind = Ok;
    DWORD code = 0;
    std::string detail;

    bool ok() const { return kind == Ok; }
    static EngineResult Success() { return {}; }
    static EngineResult System(DWORD code) { return {SystemError, code, {}}; }
    // The refusal of a wipe of a live entry of the volume (FoundItem::liveEntry).
    static EngineResult LiveEntry() {
        return {Damaged, 0,
                "it is a live entry of the volume; its entry and data are left as they are (only deleted items "
                "found inside it are wiped)."};
    }
};

// The nine cells of an item's row and its icon, as the engine renders them.
struct ItemRow {
    std::array<std::string, 9> cells;
    int image = 0;
};

// Questions an engine asks during a scan; the answer is OK (true) or Cancel.
enum class Question : std::uint8_t {
    DeepScan,         // after the walk: read every cluster for more?
    DeepScanMemory,   // the deep scan's store cannot grow: start again?
};

// How a message is shown: as the icon of a message box.
enum class Tone : std::uint8_t { Information, Warning, Error };

class EngineSink {
public:
    virtual ~EngineSink() = default;
    // The engine added items to the model (ids [first, end)); the sink
    // decides which show as rows. Items are told in the order they were added.
    virtual void ItemsAdded(ItemId first, ItemId end) = 0;
    // The engine starts its list anew (the model was cleared).
    virtual void ItemsCleared() = 0;
    // The model's states were set again (ClaimMap::ApplyStates).
    virtual void StatesChanged() = 0;
    // How far the current phase is: `done` of `total` units (records,
    // clusters, bytes); `counter` asks for the done/total counters too.
    virtual void Progress(std::uint64_t done, std::uint64_t total, bool counter) = 0;
    virtual void Message(const std::string& text, Tone tone) = 0;
    virtual bool Ask(Question question, const std::string& text) = 0;
    // The one stop flag: polled inside every long loop.
    virtual bool StopRequested() const = 0;
    // A long phase without progress (loading the MFT) starts or ends.
    virtual void Busy(bool busy) = 0;
    // Returns once the sink is done with every item told so far: the engine
    // changes them next (their states, or clears the model).
    virtual void Settle() {}
};

// Progress of one item's recovery or wipe: bytes done so far.
using ItemProgress = std::function<void(std::uint64_t done)>;

// Progress of one item's wipe: bytes zeroed so far, told after each chunk;
// the answer is whether to go on (false: stop before the next chunk).
using WipeProgress = std::function<bool(std::uint64_t done)>;

class Engine {
public:
    virtual ~Engine() = default;

    // Reads the volume's boot sector (region) and the tables the scan needs,
    // after the volume was handed to the engine. NotThisVolume when the
    // volume is of another file system (the dialog then tries the next
    // engine); BootUnreadable, TablesUnusable or SystemError when it is
    // this engine's but cannot be used, with the words to say in `detail`.
    virtual EngineResult Open() = 0;

    // Walks the volume's folders for deleted items, adding every one to
    // `items` (before any filter), asks the deep-scan question through the
    // sink and, when it is answered OK, adds what the deep scan finds. Sets
    // every item's State from the claim map before it returns.
    virtual void Scan(FoundItems& items, EngineSink& sink) = 0;

    // The volume handle the engine reads (and a wipe writes) through.
    virtual HANDLE VolumeHandle() const = 0;

    // The cells an item's row shows.
    virtual ItemRow Render(const FoundItem& item) const = 0;

    // What the live file system uses, as read at the scan's start (null:
    // it could not be read).
    virtual const LiveUse* Live() const = 0;

    // Writes a file item's bytes into `out`: its extents, cut to its size,
    // with zeros past its valid data. Sectors that cannot be read are zeros
    // in the output and their byte ranges go to `unreadable`; the call still
    // succeeds.
    virtual EngineResult Extract(const FoundItem& item, HANDLE out, const ItemProgress& progress,
                                 ByteRanges& unreadable) = 0;

    // Reads everything Wipe of `item` needs and writes nothing: the dry run a
    // wipe makes of every item it is about to wipe, so that one that cannot
    // read what it needs changes nothing. `inside`: the item lies inside the
    // one the user chose (the detail then names it so).
    virtual EngineResult CheckWipe(const FoundItem& item, bool inside) {
        (void)item;
        (void)inside;
        return EngineResult::Success();
    }

    // Wipes one item: zeros over `zero` (the clusters the claim map gives
    // it), then its entry, long names or record so that no scan lists it
    // again. Everything it needs is read before anything is written; one
    // that cannot read it writes nothing (Unread, with `detail`).
    // When `progress` answers false the wipe stops between two chunks of
    // data: the item's entry, names or record are blanked all the same (a
    // scan must never offer as whole an item part of whose data is zeros
    // now), the data not yet zeroed is left as it was, and the result is
    // Stopped.
    virtual EngineResult Wipe(const FoundItem& item, const std::vector<Extent>& zero, const WipeProgress& progress) = 0;
};

}  // namespace core
