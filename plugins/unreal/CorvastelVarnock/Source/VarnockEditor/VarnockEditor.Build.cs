// The editor module's build rules for the engine's build tool: the modules
// it links. (This build makes the module with CMake against a stand-in of
// the engine; this file is what an engine build of the plug-in reads.)
using UnrealBuildTool;

public class VarnockEditor : ModuleRules
{
    public VarnockEditor(ReadOnlyTargetRules Target) : base(Target)
    {
        PCHUsage = PCHUsageMode.UseExplicitOrSharedPCHs;

        PrivateDependencyModuleNames.AddRange(
            new string[]
            {
                "Core",
                "CoreUObject",
                "SlateCore",
                "UnrealEd",
                "VarnockCore",
            });
    }
}
